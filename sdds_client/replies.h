// HandleReply: what each message that reaches the client means to it. Called by the workers.
#pragma once

// msg: a 400-byte buffer holding a NUL-terminated text.
void HandleReply(const char* msg);
