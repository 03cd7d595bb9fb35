// What the user types at the menu: one line per prompt, from the shared standard input. A line
// that does not hold what the prompt asks for (a number that does not parse or fit, a word with
// a blank in it or longer than its field, nothing at all) is refused with one line and the
// prompt is asked again, so that nothing is sent but what was typed. At the end of input
// nothing is read and InputEnded() turns true: the client then ends as option 10 would.
#pragma once

// Prints prompt and reads one line holding one integer (blanks around it are allowed) into
// *value; false (value unchanged) when input has ended.
bool AskInt(const char* prompt, int* value);
// Prints prompt and reads one line holding one word of 1 to room characters, without blanks,
// into out (room + 1 bytes); what names the value in the refusal lines. False (out unchanged)
// when input has ended.
bool AskWord(const char* prompt, const char* what, char* out, int room);
bool InputEnded();
