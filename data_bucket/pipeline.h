// The request path: the UDP listener thread takes every datagram at the base port; the parity
// buckets' acknowledgements (76) are counted there at once, everything else is queued for the
// one request worker, which handles messages in their order of arrival (so a client's changes
// reach the parity buckets in the order it made them).
#pragma once

bool StartRequestThreads();
void StopRequestThreads();
