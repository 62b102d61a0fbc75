/* Platform types of the FMI 2.0 C interface ("default" platform). */
#ifndef FMI2_TYPES_PLATFORM_H
#define FMI2_TYPES_PLATFORM_H

#define fmi2TypesPlatform "default"

typedef void* fmi2Component;            /* one model instance */
typedef void* fmi2ComponentEnvironment; /* the host's pointer, handed back in callbacks */
typedef void* fmi2FMUstate;             /* an opaque saved instance state */
typedef unsigned int fmi2ValueReference;
typedef double fmi2Real;
typedef int fmi2Integer;
typedef int fmi2Boolean;
typedef char fmi2Char;
typedef const fmi2Char* fmi2String;
typedef char fmi2Byte;

#define fmi2True 1
#define fmi2False 0

#endif
