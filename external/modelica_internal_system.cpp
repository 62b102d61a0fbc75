// External functions for environment variables, local time and the process id.
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <unistd.h>

#include "modelica_internal.h"
#include "optional_output.h"
#include "runtime_messages.h"

extern "C" {

void ConvertToSlash(char* s) noexcept {
  for (; s && *s; ++s)
    if (*s == '\\') *s = '/';
}

void ModelicaInternal_getenv(const char* name, int convertToSlash, char** content,
                             int* exist) noexcept {
  if (!name) ModelicaFormatError("Not possible to get environment variable:\n%s", strerror(EINVAL));
  char* s;
  int found = 0;
  // Copied into the simple string at once: the environment may change after the call.
  if (const char* value = getenv(name)) {
    size_t length = strlen(value);
    s = ModelicaAllocateStringWithErrorReturn(length);
    if (!s)
      ModelicaFormatError(
          "Not enough memory to allocate string for copying environment variable \"%s\".\n",
          name);
    memcpy(s, value, length + 1);
    if (convertToSlash == 1) ConvertToSlash(s);
    found = 1;
  } else {
    s = ModelicaAllocateString(0);
  }
  Put(content, s);
  Put(exist, found);
}

void ModelicaInternal_getTime(int* ms, int* sec, int* min, int* hour, int* mday, int* mon,
                              int* year) noexcept {
  // One clock reading gives every field, so the milliseconds belong to the same second.
  struct timespec now = {0, 0};
  clock_gettime(CLOCK_REALTIME, &now);
  time_t seconds = now.tv_sec;
  struct tm local;
  if (!localtime_r(&seconds, &local)) memset(&local, 0, sizeof local);
  const int values[] = {static_cast<int>(now.tv_nsec / 1000000), local.tm_sec, local.tm_min,
                        local.tm_hour, local.tm_mday, local.tm_mon + 1, local.tm_year + 1900};
  int* const outputs[] = {ms, sec, min, hour, mday, mon, year};
  for (int k = 0; k < 7; ++k) Put(outputs[k], values[k]);
}

int ModelicaInternal_getpid(void) noexcept { return static_cast<int>(getpid()); }

}  // extern "C"
