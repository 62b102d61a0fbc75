// fmu_run: a small FMI 2.0 host for the command line. It unpacks an .fmu into a temporary
// folder (or takes a library directly), loads the library, instantiates the model, prints
// every log message and frees the instance again.
//
//   fmu_run [--me|--cs] [--quiet] <Oscillator1.fmu | Oscillator1.so>
#include <dlfcn.h>
#include <spawn.h>
#include <sys/wait.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "fmi2/fmi2Functions.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;

constexpr const char* kModelIdentifier = "Oscillator1";

const char* status_name(fmi2Status status) {
  switch (status) {
    case fmi2OK: return "ok";
    case fmi2Warning: return "warning";
    case fmi2Discard: return "discard";
    case fmi2Error: return "error";
    case fmi2Fatal: return "fatal";
    case fmi2Pending: return "pending";
  }
  return "?";
}

void console_logger(fmi2ComponentEnvironment, fmi2String instanceName, fmi2Status status,
                    fmi2String category, fmi2String message, ...) {
  va_list args;
  va_start(args, message);
  printf("[%s] %s%s%s: ", status_name(status), instanceName ? instanceName : "",
         category && *category ? " " : "", category ? category : "");
  vprintf(message ? message : "", args);
  printf("\n");
  va_end(args);
}

// Unpacks the archive with unzip, without a shell in between.
bool unpack(const std::string& archive, const std::string& folder) {
  const char* argv[] = {"unzip", "-q", "-o", archive.c_str(), "-d", folder.c_str(), nullptr};
  pid_t pid;
  if (posix_spawnp(&pid, "unzip", nullptr, nullptr, const_cast<char**>(argv), environ) != 0) {
    fprintf(stderr, "fmu_run: cannot run unzip\n");
    return false;
  }
  int status = 0;
  return waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// The guid attribute of modelDescription.xml; empty when there is none.
std::string read_guid(const fs::path& description) {
  std::ifstream file(description);
  std::stringstream text;
  text << file.rdbuf();
  const std::string xml = text.str();
  const size_t start = xml.find("guid=\"");
  if (start == std::string::npos) return "";
  const size_t end = xml.find('"', start + 6);
  return end == std::string::npos ? "" : xml.substr(start + 6, end - start - 6);
}

struct Options {
  fmi2Type type = fmi2CoSimulation;
  bool loggingOn = true;
  std::string input;
};

bool parse(int argc, char** argv, Options& options) {
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--me")
      options.type = fmi2ModelExchange;
    else if (arg == "--cs")
      options.type = fmi2CoSimulation;
    else if (arg == "--quiet")
      options.loggingOn = false;
    else if (!arg.empty() && arg[0] != '-' && options.input.empty())
      options.input = arg;
    else
      return false;
  }
  return !options.input.empty();
}

template <typename FunctionType>
FunctionType* lookup(void* library, const char* name) {
  void* symbol = dlsym(library, name);
  if (symbol == nullptr) fprintf(stderr, "fmu_run: %s not found\n", name);
  return reinterpret_cast<FunctionType*>(symbol);
}

int run(const Options& options, const fs::path& binary, const std::string& guid,
        const std::string& resources) {
  void* library = dlopen(binary.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (library == nullptr) {
    fprintf(stderr, "fmu_run: %s\n", dlerror());
    return 1;
  }
  auto* getVersion = lookup<fmi2GetVersionTYPE>(library, "fmi2GetVersion");
  auto* instantiate = lookup<fmi2InstantiateTYPE>(library, "fmi2Instantiate");
  auto* freeInstance = lookup<fmi2FreeInstanceTYPE>(library, "fmi2FreeInstance");
  auto* setupExperiment = lookup<fmi2SetupExperimentTYPE>(library, "fmi2SetupExperiment");
  int result = 1;
  if (getVersion && instantiate && freeInstance && setupExperiment) {
    printf("%s: FMI %s, %s\n", binary.c_str(), getVersion(),
           options.type == fmi2CoSimulation ? "co-simulation" : "model exchange");
    const fmi2CallbackFunctions callbacks = {console_logger, calloc, free, nullptr, nullptr};
    fmi2Component instance = instantiate(kModelIdentifier, options.type, guid.c_str(),
                                         resources.c_str(), &callbacks, fmi2False,
                                         options.loggingOn ? fmi2True : fmi2False);
    if (instance == nullptr) {
      fprintf(stderr, "fmu_run: instantiation failed\n");
    } else {
      const fmi2Status status = setupExperiment(instance, fmi2False, 0.0, 0.0, fmi2False, 0.0);
      freeInstance(instance);
      result = status == fmi2OK ? 0 : 1;
      printf("%s: instantiated and freed\n", kModelIdentifier);
    }
  }
  dlclose(library);
  return result;
}

}  // namespace

int main(int argc, char** argv) {
  Options options;
  if (!parse(argc, argv, options)) {
    fprintf(stderr, "usage: fmu_run [--me|--cs] [--quiet] <%s.fmu | %s.so>\n", kModelIdentifier,
            kModelIdentifier);
    return 2;
  }
  const fs::path input = fs::absolute(options.input);
  if (input.extension() != ".fmu") {
    // A bare library: the GUID is the one its model description would carry.
    const fs::path description = input.parent_path() / "modelDescription.xml";
    std::string guid = read_guid(description);
    if (guid.empty()) guid = "{b9a6f0c4-d497-4270-82bd-b3082ab8b5ed}";
    return run(options, input, guid, "");
  }

  char pattern[] = "/tmp/fmu_run_XXXXXX";
  if (mkdtemp(pattern) == nullptr) {
    perror("fmu_run: mkdtemp");
    return 1;
  }
  const fs::path folder = pattern;
  int result = 1;
  if (unpack(input.string(), folder.string())) {
    const std::string guid = read_guid(folder / "modelDescription.xml");
    const fs::path binary =
        folder / "binaries" / "linux64" / (std::string(kModelIdentifier) + ".so");
    const std::string resources = "file://" + (folder / "resources").string();
    if (guid.empty())
      fprintf(stderr, "fmu_run: no guid in modelDescription.xml\n");
    else
      result = run(options, binary, guid, resources);
  } else {
    fprintf(stderr, "fmu_run: cannot unpack %s\n", input.c_str());
  }
  std::error_code ignored;
  fs::remove_all(folder, ignored);
  return result;
}
