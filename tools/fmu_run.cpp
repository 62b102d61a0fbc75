// fmu_run: a small FMI 2.0 host for the command line. It unpacks an .fmu into a temporary
// folder (or takes a library directly), loads the library, simulates the model from the
// start to the stop time, prints the end values and writes every communication point to a
// CSV file.
//
//   fmu_run [options] <Oscillator1.fmu | Oscillator1.so>
//
// Co-simulation by default; --me integrates the model-exchange interface with a fixed-step
// fourth-order Runge-Kutta solver whose step is the communication step.
#include <spawn.h>
#include <sys/wait.h>

#include <chrono>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "fmi_functions.h"
#include "oscillator1_variables.h"
#include "xml_reader.h"

// Passed to posix_spawnp in unpack so unzip inherits this process's environment, including the
// PATH it is searched in.
extern char** environ;

namespace {

namespace fs = std::filesystem;

constexpr const char* kUsage =
    "usage: fmu_run [options] <Oscillator1.fmu | Oscillator1.so>\n"
    "  --start T        start time (default: the model's default experiment, else 0)\n"
    "  --stop T         stop time (default: the model's default experiment, else 10)\n"
    "  --step H         communication step (default: the model's default experiment, else 0.01)\n"
    "  --tolerance R    relative tolerance of the co-simulation solver (default: the model's\n"
    "                   default experiment)\n"
    "  --set NAME=V     start value of a parameter or input (repeatable)\n"
    "  --csv FILE       result file (default: Oscillator1.csv)\n"
    "  --me             model exchange with a fixed-step Runge-Kutta solver\n"
    "  --cs             co-simulation (default)\n"
    "  --log            show the model's information messages (warnings and errors always)\n"
    "  --quiet          no information messages (default)\n";

// Name of a status for log lines and error messages; any value outside the six known ones prints
// as a question mark.
const char* status_name(fmi2Status status) {
  switch (status) {
    case fmi2OK:
      return "ok";
    case fmi2Warning:
      return "warning";
    case fmi2Discard:
      return "discard";
    case fmi2Error:
      return "error";
    case fmi2Fatal:
      return "fatal";
    case fmi2Pending:
      return "pending";
  }
  return "?";
}

// Logger handed to the model through the callbacks in run; prints one line such as "[warning] osc
// events: text", leaves out the space and category when the category is null or empty, and treats
// a null message as empty.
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
  // True only when the child was waited for, exited normally and returned 0; a crash or a signal
  // counts as failure.
  return waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

struct Variable {
  std::string name;
  fmi2ValueReference vr;
  std::string causality;
};

// What the host takes from modelDescription.xml.
struct ModelDescription {
  std::string guid;
  std::vector<Variable> reals;  // every Real variable, in file order
  size_t eventIndicators = 0;
  // These defaults stay when DefaultExperiment or one of its attributes is absent or not a number,
  // because parse_number leaves the value untouched on failure.
  double startTime = 0.0, stopTime = 10.0, stepSize = 0.01;
  double tolerance = 0.0;  // 0: none given
};

// Accepts only text that strtod consumes to the end, so "2.5" passes while "2.5s" and the empty
// string fail; on failure value keeps its old content.
bool parse_number(const std::string& text, double* value) {
  if (text.empty()) return false;
  char* end = nullptr;
  const double parsed = strtod(text.c_str(), &end);
  if (end == nullptr || *end != '\0') return false;
  *value = parsed;
  return true;
}

// The description in the file at path; without a GUID when the file cannot be read or is no
// model description.
ModelDescription read_model_description(const fs::path& path) {
  ModelDescription description;
  XmlElement root;
  // An unreadable file or another root element returns the defaults with an empty guid, which each
  // caller in main takes as no description.
  if (!XmlReader::ParseFile(path.string(), &root, nullptr) || root.name != "fmiModelDescription")
    return description;
  description.guid = root.attribute("guid");
  double count = 0.0;
  if (parse_number(root.attribute("numberOfEventIndicators"), &count) && count > 0)
    description.eventIndicators = static_cast<size_t>(count);
  if (const XmlElement* experiment = root.child("DefaultExperiment")) {
    parse_number(experiment->attribute("startTime"), &description.startTime);
    parse_number(experiment->attribute("stopTime"), &description.stopTime);
    parse_number(experiment->attribute("stepSize"), &description.stepSize);
    parse_number(experiment->attribute("tolerance"), &description.tolerance);
  }
  const XmlElement* variables = root.child("ModelVariables");
  if (variables == nullptr) return description;
  for (const XmlElement* variable : variables->all("ScalarVariable")) {
    double vr = 0.0;
    // Skips variables of other types and those whose valueReference is not a number, so reals
    // holds only Real variables that can be read.
    if (variable->child("Real") == nullptr ||
        !parse_number(variable->attribute("valueReference"), &vr))
      continue;
    description.reals.push_back({variable->attribute("name"), static_cast<fmi2ValueReference>(vr),
                                 variable->attribute("causality")});
  }
  return description;
}

// Each *Given flag records that the command line supplied that value, and run then prefers it over
// the model's default experiment.
struct Options {
  fmi2Type type = fmi2CoSimulation;
  bool loggingOn = false;
  std::string input;
  std::string csv = std::string(kModelIdentifier) + ".csv";
  bool startGiven = false, stopGiven = false, stepGiven = false, toleranceGiven = false;
  double start = 0.0, stop = 0.0, step = 0.0, tolerance = 0.0;
  std::vector<std::pair<std::string, double>> settings;
};

bool parse(int argc, char** argv, Options& options) {
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    const bool hasValue = i + 1 < argc;
    // Consumes the next argument only when one exists; the flag ends true only when that argument
    // parsed completely, and false makes parse reject the command line.
    auto number = [&](double* value, bool* given) {
      *given = hasValue && parse_number(argv[++i], value);
      return *given;
    };
    if (arg == "--me") {
      options.type = fmi2ModelExchange;
    } else if (arg == "--cs") {
      options.type = fmi2CoSimulation;
    } else if (arg == "--quiet") {
      options.loggingOn = false;
    } else if (arg == "--log") {
      options.loggingOn = true;
    } else if (arg == "--start") {
      if (!number(&options.start, &options.startGiven)) return false;
    } else if (arg == "--stop") {
      if (!number(&options.stop, &options.stopGiven)) return false;
    } else if (arg == "--step") {
      if (!number(&options.step, &options.stepGiven) || !(options.step > 0)) return false;
    } else if (arg == "--tolerance") {
      if (!number(&options.tolerance, &options.toleranceGiven)) return false;
    } else if (arg == "--csv" && hasValue) {
      options.csv = argv[++i];
    } else if (arg == "--set" && hasValue) {
      const std::string setting = argv[++i];
      const size_t equals = setting.find('=');
      double value = 0.0;
      // Needs a nonempty name before the first '=' and a number after it: "k=2.5" adds ("k", 2.5),
      // while "=2" or "k=" fail.
      if (equals == std::string::npos || equals == 0 ||
          !parse_number(setting.substr(equals + 1), &value))
        return false;
      options.settings.emplace_back(setting.substr(0, equals), value);
    } else if (!arg.empty() && arg[0] != '-' && options.input.empty()) {
      options.input = arg;
    } else {
      return false;
    }
  }
  return !options.input.empty();
}

bool failed(fmi2Status status) { return status == fmi2Error || status == fmi2Fatal; }

// A progress line on stderr for runs that take longer than a second.
class Progress {
 public:
  Progress(double start, double stop) : start_(start), stop_(stop) {}
  ~Progress() {
    if (shown_) fprintf(stderr, "\n");
  }
  void update(double t) {
    const auto now = Clock::now();
    // Silent during the first second, then at most every 250 ms; last_ starts at the clock's
    // epoch, so the first check after one second passes.
    if (now - begin_ < std::chrono::seconds(1) || now - last_ < std::chrono::milliseconds(250))
      return;
    last_ = now;
    shown_ = true;
    // Share of the interval done, e.g. t = 2.5 from 0 to 10 shows 25.0 %; an empty interval shows
    // 100 %.
    const double share = stop_ > start_ ? 100.0 * (t - start_) / (stop_ - start_) : 100.0;
    // The carriage return redraws the same line; the destructor ends it with a newline once
    // anything was shown.
    fprintf(stderr, "\rt = %-12g %5.1f %%", t, share);
    fflush(stderr);
  }

 private:
  using Clock = std::chrono::steady_clock;
  double start_, stop_;
  Clock::time_point begin_ = Clock::now(), last_{};
  bool shown_ = false;
};

// The results: one row per communication point.
class CsvWriter {
 public:
  // Writes the header row time,name1,name2,... in the order of columns; open() tells whether the
  // file could be created.
  CsvWriter(const std::string& path, const std::vector<Variable>& columns)
      : file_(fopen(path.c_str(), "w")) {
    if (file_ == nullptr) return;
    fprintf(file_, "time");
    for (const Variable& v : columns) fprintf(file_, ",%s", v.name.c_str());
    fprintf(file_, "\n");
  }
  ~CsvWriter() {
    if (file_ != nullptr) fclose(file_);
  }
  bool open() const { return file_ != nullptr; }
  // Needs an open file, with values in the same order as the header columns; %.17g keeps enough
  // digits to read each double back exactly.
  void row(double t, const std::vector<double>& values) {
    fprintf(file_, "%.17g", t);
    for (double v : values) fprintf(file_, ",%.17g", v);
    fprintf(file_, "\n");
  }
  bool close() {
    // file_ is reset so the destructor does not close the file a second time; the result also
    // reports errors fclose finds while flushing.
    const bool ok = file_ != nullptr && fclose(file_) == 0;
    file_ = nullptr;
    return ok;
  }

 private:
  FILE* file_;
};

// One simulation run of an instance in initialization-free state.
class Simulation {
 public:
  // Keeps references to fmi, description and options, so they must outlive the simulation; vrs_
  // and values_ follow the order of description.reals.
  Simulation(const FmuFunctions& fmi, fmi2Component c, const ModelDescription& description,
             const Options& options)
      : fmi_(fmi), c_(c), description_(description), options_(options) {
    for (const Variable& v : description.reals) vrs_.push_back(v.vr);
    values_.resize(vrs_.size());
  }

  // 0 success, 1 failure.
  int run(double start, double stop, double step, CsvWriter& csv) {
    if (!setup(start, stop)) return 1;
    if (!read_values()) return 1;
    csv.row(start, values_);
    Progress progress(start, stop);
    // Number of communication steps, rounded up so a short last step reaches stop: 0 to 1 with
    // step 0.3 gives ceil(3.33) = 4, and the 1e-9 keeps 0 to 10 with step 0.01 at 1000 when the
    // quotient lands a hair above 1000.
    const long long steps = static_cast<long long>(std::ceil((stop - start) / step - 1e-9));
    double t = start;
    for (long long k = 0; k < steps; ++k) {
      // Each point is start + k·step rather than a running sum, so rounding does not pile up, and
      // the last point is exactly stop.
      const double tNext = k + 1 == steps ? stop : start + static_cast<double>(k + 1) * step;
      const fmi2Status status = options_.type == fmi2CoSimulation
                                    ? fmi_.doStep(c_, t, tNext - t, fmi2True)
                                    : me_step(t, tNext);
      if (failed(status)) {
        fprintf(stderr, "fmu_run: step at t = %g failed (%s)\n", t, status_name(status));
        return 1;
      }
      // Discard or a model request to terminate ends the loop without a row for tNext; end_time_
      // then stays at the last completed point.
      if (status == fmi2Discard || terminated_) {
        fprintf(stderr, "fmu_run: the model ended the simulation at t = %g\n", t);
        break;
      }
      t = tNext;
      if (!read_values()) return 1;
      csv.row(t, values_);
      progress.update(t);
    }
    end_time_ = t;
    return 0;
  }

  void print_end_values() const {
    printf("%s at t = %.17g:\n", kModelIdentifier, end_time_);
    for (size_t i = 0; i < vrs_.size(); ++i)
      printf("  %-8s = %.17g\n", description_.reals[i].name.c_str(), values_[i]);
  }

 private:
  bool setup(double start, double stop) {
    // A command-line tolerance wins over the description's; a tolerance of 0 or less is passed as
    // not defined.
    const double tolerance = options_.toleranceGiven ? options_.tolerance : description_.tolerance;
    const fmi2Status status = fmi_.setupExperiment(c_, tolerance > 0 ? fmi2True : fmi2False,
                                                   tolerance, start, fmi2True, stop);
    if (failed(status)) return false;
    for (const auto& [name, value] : options_.settings) {
      const Variable* variable = find(name);
      if (variable == nullptr) {
        fprintf(stderr, "fmu_run: no variable %s\n", name.c_str());
        return false;
      }
      // Anything but fmi2OK, a warning included, counts as a failed setting here.
      if (fmi_.setReal(c_, &variable->vr, 1, &value) != fmi2OK) {
        fprintf(stderr, "fmu_run: cannot set %s\n", name.c_str());
        return false;
      }
    }
    // Start values go in after setupExperiment and before initialization mode is entered.
    if (failed(fmi_.enterInitializationMode(c_)) || failed(fmi_.exitInitializationMode(c_)))
      return false;
    // Only model exchange needs the solver buffers; they are sized once here and reused by every
    // me_step.
    if (options_.type == fmi2ModelExchange) {
      states_.resize(count_states());
      derivatives_.resize(states_.size());
      stage_.resize(states_.size());
      sum_.resize(states_.size());
      indicators_.resize(description_.eventIndicators);
      previousIndicators_.resize(description_.eventIndicators);
      // The first event iteration settles the discrete states before the continuous states are
      // read; the initial indicators go into previousIndicators_ so the first step has signs to
      // compare against.
      if (!event_iteration() ||
          failed(fmi_.getContinuousStates(c_, states_.data(), states_.size())))
        return false;
      if (!indicators_.empty() &&
          failed(fmi_.getEventIndicators(c_, previousIndicators_.data(), indicators_.size())))
        return false;
    }
    return true;
  }

  const Variable* find(const std::string& name) const {
    for (const Variable& v : description_.reals)
      if (v.name == name) return &v;
    return nullptr;
  }

  // Counts Real variables whose value reference has 2 in bits 24 to 27, e.g. 0x02000001 counts and
  // 0x01000001 does not; the count sizes the state vector.
  size_t count_states() const {
    size_t n = 0;
    for (const Variable& v : description_.reals) n += (v.vr >> 24 & 0xFu) == 2u;
    return n;
  }

  bool read_values() { return !failed(fmi_.getReal(c_, vrs_.data(), vrs_.size(), values_.data())); }

  // Model exchange: event mode until the discrete states are consistent, then continuous
  // time. The next time event, when the model has one, limits the following steps.
  bool event_iteration() {
    fmi2EventInfo info{};
    info.newDiscreteStatesNeeded = fmi2True;
    // Repeats newDiscreteStates until the model needs no further iteration; a termination request
    // stops at once, sets terminated_ and skips continuous time mode.
    while (info.newDiscreteStatesNeeded) {
      if (failed(fmi_.newDiscreteStates(c_, &info))) return false;
      if (info.terminateSimulation) {
        terminated_ = true;
        return true;
      }
    }
    // INFINITY when there is no time event, so me_step never shortens a step for one.
    nextEventTime_ = info.nextEventTimeDefined ? info.nextEventTime : INFINITY;
    return !failed(fmi_.enterContinuousTimeMode(c_));
  }

  bool derivatives_at(double t, const std::vector<double>& x, std::vector<double>& dx) {
    // The time and stage states are set before the derivatives are read; evaluation stops at the
    // first failing call.
    return !failed(fmi_.setTime(c_, t)) &&
           !failed(fmi_.setContinuousStates(c_, x.data(), x.size())) &&
           !failed(fmi_.getDerivatives(c_, dx.data(), dx.size()));
  }

  // One classic Runge-Kutta step from t to tEnd (ending early at a time event), then the
  // step-end event checks.
  fmi2Status me_step(double t, double tEnd) {
    while (t < tEnd && !terminated_) {
      // Splits the step at a pending time event: from t = 0 to tEnd = 0.01 with an event at 0.004,
      // one pass integrates 0.004 and handles the event, the next covers the rest.
      const double tStop = nextEventTime_ < tEnd ? nextEventTime_ : tEnd;
      const double h = tStop - t;
      const size_t n = states_.size();
      const double weights[4] = {1.0, 2.0, 2.0, 1.0};
      const double offsets[4] = {0.0, 0.5, 0.5, 1.0};
      sum_.assign(n, 0.0);
      // Stage 0 uses the states, stages 1 and 2 step half way along the previous stage's
      // derivatives, stage 3 a whole step, and sum_ weights them 1, 2, 2, 1 before the division by
      // 6.
      for (int s = 0; s < 4; ++s) {
        for (size_t i = 0; i < n; ++i)
          stage_[i] = s == 0 ? states_[i] : states_[i] + offsets[s] * h * derivatives_[i];
        if (!derivatives_at(t + offsets[s] * h, stage_, derivatives_)) return fmi2Error;
        for (size_t i = 0; i < n; ++i) sum_[i] += weights[s] * derivatives_[i];
      }
      for (size_t i = 0; i < n; ++i) states_[i] += h / 6.0 * sum_[i];
      t = tStop;
      if (failed(fmi_.setTime(c_, t)) || failed(fmi_.setContinuousStates(c_, states_.data(), n)))
        return fmi2Error;
      fmi2Boolean enterEventMode = fmi2False, terminate = fmi2False;
      if (failed(fmi_.completedIntegratorStep(c_, fmi2True, &enterEventMode, &terminate)))
        return fmi2Error;
      if (terminate) terminated_ = true;
      // An event is due when the model asks for one, the time event is reached, or any indicator
      // changed sign, with zero counted as not positive.
      bool event = enterEventMode || t >= nextEventTime_;
      if (!indicators_.empty()) {
        if (failed(fmi_.getEventIndicators(c_, indicators_.data(), indicators_.size())))
          return fmi2Error;
        for (size_t i = 0; i < indicators_.size(); ++i)
          event = event || (indicators_[i] > 0) != (previousIndicators_[i] > 0);
      }
      // The states and indicators are read again after the event iteration because the event may
      // have changed them, so the next sign comparison starts from post-event values.
      if (event && !terminated_) {
        if (failed(fmi_.enterEventMode(c_)) || !event_iteration() ||
            failed(fmi_.getContinuousStates(c_, states_.data(), n)))
          return fmi2Error;
        if (!indicators_.empty() &&
            failed(fmi_.getEventIndicators(c_, indicators_.data(), indicators_.size())))
          return fmi2Error;
      }
      previousIndicators_ = indicators_;
    }
    return fmi2OK;
  }

  const FmuFunctions& fmi_;
  fmi2Component c_;
  const ModelDescription& description_;
  const Options& options_;
  std::vector<fmi2ValueReference> vrs_;
  std::vector<double> values_;
  std::vector<double> states_, derivatives_, stage_, sum_, indicators_, previousIndicators_;
  double nextEventTime_ = INFINITY;
  // Set by event iteration or by completedIntegratorStep; once true, me_step does nothing and run
  // stops.
  bool terminated_ = false;
  double end_time_ = 0.0;
};

int run(const Options& options, const fs::path& binary, const ModelDescription& description,
        const std::string& resources) {
  // Each time comes from the command line when given, else from the description, whose own
  // defaults are 0, 10 and 0.01.
  const double start = options.startGiven ? options.start : description.startTime;
  const double stop = options.stopGiven ? options.stop : description.stopTime;
  const double step = options.stepGiven ? options.step : description.stepSize;
  // The negated comparisons also reject NaN; stop equal to start is allowed and writes only the
  // initial row.
  if (!(stop >= start) || !(step > 0)) {
    fprintf(stderr, "fmu_run: invalid times: start %g, stop %g, step %g\n", start, stop, step);
    return 2;
  }
  const FmuLibrary library(binary.string());
  if (!library.loaded()) {
    fprintf(stderr, "fmu_run: %s\n", library.error().c_str());
    return 1;
  }
  // An FMI 2.0 library exports every function of the interface.
  for (const std::string& name : library.missing())
    fprintf(stderr, "fmu_run: %s not found\n", name.c_str());
  if (!library.missing().empty()) return 1;
  const FmuFunctions& fmi = library.functions();
  printf("%s: %s from %g to %g s, step %g s\n", options.input.c_str(),
         options.type == fmi2CoSimulation ? "co-simulation" : "model exchange", start, stop, step);
  // The model allocates through calloc and frees through free; no step-finished callback and no
  // environment pointer are given.
  const fmi2CallbackFunctions callbacks = {console_logger, calloc, free, nullptr, nullptr};
  fmi2Component c =
      fmi.instantiate(kModelIdentifier, options.type, description.guid.c_str(), resources.c_str(),
                      &callbacks, fmi2False, options.loggingOn ? fmi2True : fmi2False);
  if (c == nullptr) {
    fprintf(stderr, "fmu_run: instantiation failed\n");
    return 1;
  }
  int result = 1;
  CsvWriter csv(options.csv, description.reals);
  if (!csv.open()) {
    fprintf(stderr, "fmu_run: cannot write %s\n", options.csv.c_str());
  } else {
    Simulation simulation(fmi, c, description, options);
    result = simulation.run(start, stop, step, csv);
    // A failed close turns a successful run into a failure, since the result file may be
    // incomplete.
    if (!csv.close()) {
      fprintf(stderr, "fmu_run: writing %s failed\n", options.csv.c_str());
      result = 1;
    }
    // terminate is called only after a successful run, while freeInstance below runs for every
    // instance that was created.
    if (result == 0) {
      fmi.terminate(c);
      simulation.print_end_values();
      printf("results written to %s\n", options.csv.c_str());
    }
  }
  fmi.freeInstance(c);
  return result;
}

}  // namespace

int main(int argc, char** argv) {
  Options options;
  if (!parse(argc, argv, options)) {
    fputs(kUsage, stderr);
    return 2;
  }
  const fs::path input = fs::absolute(options.input);
  if (input.extension() != ".fmu") {
    // A bare library: the model description next to it, or the one the build stages
    // beside it for packing.
    ModelDescription description =
        read_model_description(input.parent_path() / "modelDescription.xml");
    if (description.guid.empty())
      description = read_model_description(input.parent_path() / "fmu" / "modelDescription.xml");
    if (description.guid.empty()) {
      fprintf(stderr, "fmu_run: no modelDescription.xml beside %s\n", input.c_str());
      return 1;
    }
    return run(options, input, description, "");
  }

  // mkdtemp replaces the X characters of pattern in place with a unique name and creates that
  // folder.
  char pattern[] = "/tmp/fmu_run_XXXXXX";
  if (mkdtemp(pattern) == nullptr) {
    perror("fmu_run: mkdtemp");
    return 1;
  }
  const fs::path folder = pattern;
  int result = 1;
  if (unpack(input.string(), folder.string())) {
    const ModelDescription description = read_model_description(folder / "modelDescription.xml");
    const fs::path binary =
        folder / "binaries" / "linux64" / (std::string(kModelIdentifier) + ".so");
    const std::string resources = "file://" + (folder / "resources").string();
    if (description.guid.empty())
      fprintf(stderr, "fmu_run: no guid in modelDescription.xml\n");
    else
      result = run(options, binary, description, resources);
  } else {
    fprintf(stderr, "fmu_run: cannot unpack %s\n", input.c_str());
  }
  std::error_code ignored;
  // The temporary folder is removed whatever the outcome, and errors during removal are ignored.
  fs::remove_all(folder, ignored);
  return result;
}
