// The request path: the UDP listener thread takes every datagram at the base port; the parity
// buckets' confirmations are taken there at once, a client's request is handled there too when
// nothing is queued before it (pipeline.cpp says when), everything else is queued for the one
// request worker. Messages are handled in their order of arrival either way (so a client's
// changes reach the parity buckets in the order it made them).
#pragma once

bool StartRequestThreads();
void StopRequestThreads();
