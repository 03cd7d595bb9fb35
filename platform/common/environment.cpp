/*
 * Reads and sets environment variables of the process; a value is copied whole with its
 * terminator, or out is left untouched.
 */
#include "platform/environment.h"

#include <cstdlib>
#include <cstring>

bool EnvironmentValue(const char* name, char* out, size_t cap) {
  const char* v = getenv(name);
  if (v == nullptr || v[0] == '\0' || strlen(v) >= cap) return false;
  memcpy(out, v, strlen(v) + 1);
  return true;
}

bool EnvironmentSet(const char* name, const char* value) {
#ifdef _WIN32
  return _putenv_s(name, value) == 0;
#else
  return setenv(name, value, 1) == 0;
#endif
}
