// The set-up that the data bucket's fuzz targets share.
#pragma once

// The server under test: entity 30 on 127.0.0.1 with a capacity of 1000 records, its
// coordinator on the same host, its server table open in the working directory.
void FuzzDataBucketServer();
// Under StoreLock: the server of bucket 1 at level 1 (the odd keys) holding only keys 1 and 3.
void FuzzServeOddBucket();
