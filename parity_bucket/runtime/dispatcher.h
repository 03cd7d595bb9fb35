// TraiterRequete: the one entry of every message a worker takes from the request queue. The
// helpers its handlers share for reading fields and reporting bad input are in
// base/request_text.h.
#pragma once

// Handles one 400-byte message whose prefix is "VEK". False only when message 13 cannot open
// the server's ports under its new entity number.
bool TraiterRequete(const char* msg);
