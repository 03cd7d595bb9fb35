// Addresses that recovery takes from messages and from the group lists before it sends to them.
#pragma once

// True for a dotted IPv4 text: four decimal numbers 0..255 of one to three digits, joined by
// dots, nothing before or after.
bool IsDottedIPv4(const char* text);

// A client's reply port as a request carries it: 0..65535, 0 standing for 6000.
inline bool ClientPortTaken(int port) { return port >= 0 && port <= 65535; }
inline int ClientReplyPort(int port) { return port == 0 ? 6000 : port; }
