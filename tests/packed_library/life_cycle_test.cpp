// Instantiation, logging, experiment set-up, reset and release through the loaded library.
#include <limits>
#include <string>
#include <vector>

#include "closed_form.h"
#include "fmu_fixture.h"

namespace {

using LifeCycle = FmuTest;

TEST_F(LifeCycle, VersionAndPlatform) {
  // The library reports FMI version "2.0" and the "default" types platform.
  EXPECT_STREQ(fmi.getVersion(), "2.0");
  EXPECT_STREQ(fmi.getTypesPlatform(), "default");
}

TEST_F(LifeCycle, StartValuesAfterInstantiation) {
  ModelInstance* instance = instantiate("osc", fmi2CoSimulation);
  ASSERT_NE(instance, nullptr);
  // With the FMI 2.0 type enumeration, co-simulation has the value 1.
  EXPECT_EQ(instance->fmuType, 1);
  // Sizes are asserted where the lines below index the arrays by them, so a wrong size stops the
  // test before any out-of-range read.
  ASSERT_EQ(instance->nx, 2);
  ASSERT_EQ(instance->np, 3);
  ASSERT_EQ(instance->nu, 1);
  EXPECT_EQ(instance->ny, 2);
  EXPECT_EQ(instance->nw, 2);
  EXPECT_EQ(instance->ns, 0);
  EXPECT_EQ(instance->nz, 0);
  EXPECT_EQ(instance->states[0], 1.0);
  EXPECT_EQ(instance->states[1], 0.0);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(instance->parameters[i], 1.0);
  EXPECT_EQ(instance->inputs[0], 0.0);
  EXPECT_EQ(instance->stateNominals[0], 1.0);
  EXPECT_EQ(instance->libraryHandles, nullptr);  // the model lists no libraries
  EXPECT_NE(instance->dataBlock, nullptr);
  fmi.freeInstance(instance);
}

TEST_F(LifeCycle, UnknownInterfaceTypeGivesNothing) {
  // 2 is neither fmi2ModelExchange nor fmi2CoSimulation; the call returns NULL before logging
  // anything or allocating a single block.
  EXPECT_EQ(instantiate("osc", 2), nullptr);
  EXPECT_TRUE(host.log.empty());
  EXPECT_EQ(allocation_tracker().allocations, 0u);
}

TEST_F(LifeCycle, InstanceNames) {
  const std::string longName(2000, 'n');
  const struct {
    const char* given;
    std::string stored;
  } cases[] = {{nullptr, "<NULL>"}, {longName.c_str(), longName.substr(0, 1024)}, {"", ""}};
  for (const auto& c : cases) {
    host.clearLog();
    ModelInstance* instance = instantiate(c.given);
    ASSERT_NE(instance, nullptr);
    EXPECT_EQ(std::string(instance->instanceName), c.stored);
    // Instantiation logs exactly one line, under the stored name, not the given one.
    ASSERT_EQ(host.log.size(), 1u);
    EXPECT_EQ(host.log[0].instanceName, c.stored);
    EXPECT_EQ(host.log[0].message, "fmiInstantiateModel completed");
    fmi.freeInstance(instance);
  }
}

TEST_F(LifeCycle, GuidMustMatchExactly) {
  std::string upper = kGuid;
  // The cast to unsigned char keeps toupper defined for characters with a negative char value.
  for (char& ch : upper) ch = static_cast<char>(toupper(static_cast<unsigned char>(ch)));
  // The GUID comparison is case-sensitive: the upper-case form is refused with an error that names
  // both GUIDs, then a fatal "Instantiation failed".
  EXPECT_EQ(instantiate("osc", fmi2ModelExchange, fmi2False, upper.c_str()), nullptr);
  ASSERT_EQ(host.log.size(), 2u);
  EXPECT_EQ(host.log[0].message, "Invalid GUID: " + upper + ", expected " + kGuid);
  EXPECT_EQ(host.log[0].status, fmi2Error);
  EXPECT_EQ(host.log[0].instanceName, "osc");
  EXPECT_EQ(host.log[1].message, "Instantiation failed");
  EXPECT_EQ(host.log[1].status, fmi2Fatal);
  EXPECT_EQ(host.log[1].instanceName, "osc");
}

TEST_F(LifeCycle, ForeignTextIsNeverAFormatAndIsCut) {
  EXPECT_EQ(instantiate("osc", fmi2ModelExchange, fmi2True, "%s%n%d #r1# 100%"), nullptr);
  const std::string longGuid(5000, 'g');
  EXPECT_EQ(instantiate("osc", fmi2ModelExchange, fmi2True, longGuid.c_str()), nullptr);
  ASSERT_EQ(host.log.size(), 4u);
  // The format characters of the GUID reach the host as plain text, not expanded as a format.
  EXPECT_EQ(host.log[0].message,
            std::string("Invalid GUID: %s%n%d #r1# 100%, expected ") + kGuid);
  // Indices 0 and 2 are the two "Invalid GUID" lines, each followed by its fatal line; the long
  // message is cut to 4094 characters, so ", expected ..." never appears.
  EXPECT_EQ(host.log[2].message, ("Invalid GUID: " + longGuid).substr(0, 4094));
}

TEST_F(LifeCycle, StepFinishedWarningComesAfterCompletion) {
  ModelInstance* instance = instantiate("cs", fmi2CoSimulation, fmi2True, kGuid,
                                        host.callbacksWithStepFinished());
  ASSERT_NE(instance, nullptr);
  ASSERT_EQ(host.log.size(), 3u);
  EXPECT_EQ(host.log[0].message, "fmiInstantiateModel completed");
  // The warning about stepFinished comes between the "completed" line and the
  // "fmiInstantiateSlave" line.
  EXPECT_EQ(host.log[1].message,
            "fmiInstantiateSlave: Callback function stepFinished != NULL but asynchronous "
            "fmiDoStep is not supported");
  EXPECT_EQ(host.log[1].status, fmi2Warning);
  EXPECT_EQ(host.log[2].message, "fmiInstantiateSlave");
  EXPECT_EQ(host.log[2].status, fmi2OK);

  // With logging off only the warning reaches the host.
  host.clearLog();
  ModelInstance* quiet = instantiate("cs2", fmi2CoSimulation, fmi2False, kGuid,
                                     host.callbacksWithStepFinished());
  ASSERT_NE(quiet, nullptr);
  ASSERT_EQ(host.log.size(), 1u);
  EXPECT_EQ(host.log[0].status, fmi2Warning);
  fmi.freeInstance(quiet);
  fmi.freeInstance(instance);
}

TEST_F(LifeCycle, ToleranceByInterface) {
  const char* warning =
      "fmi2SetupExperiment: tolerance control not supported for fmuType fmi2ModelExchange, "
      "setting toleranceDefined to fmi2False";
  const struct {
    int type;
    fmi2Boolean defined;
    double tolerance;
    size_t warnings;
  } cases[] = {{fmi2ModelExchange, fmi2False, 0.0, 1}, {fmi2CoSimulation, fmi2True, 1e-4, 0}};
  for (const auto& c : cases) {
    ModelInstance* instance = instantiate("exp", c.type, fmi2False);
    ASSERT_NE(instance, nullptr);
    host.clearLog();
    EXPECT_EQ(fmi.setupExperiment(instance, fmi2True, 1e-4, 0.5, fmi2True, 10.0), fmi2OK);
    EXPECT_EQ(instance->toleranceDefined, c.defined);
    EXPECT_EQ(instance->tolerance, c.tolerance);
    EXPECT_EQ(instance->startTime, 0.5);
    // The start time of 0.5 sets the current time too.
    EXPECT_EQ(instance->time, 0.5);
    EXPECT_EQ(instance->stopTime, 10.0);
    EXPECT_EQ(host.count(warning, fmi2Warning), c.warnings);
    EXPECT_EQ(host.log.size(), c.warnings);  // logging off: no information lines
    fmi.freeInstance(instance);
  }
}

TEST_F(LifeCycle, LoggingGateFollowsSetDebugLogging) {
  ModelInstance* instance = instantiate("gate", fmi2ModelExchange, fmi2False);
  ASSERT_NE(instance, nullptr);
  EXPECT_TRUE(host.log.empty());

  // Switching logging on after instantiation is enough for the next call to log.
  EXPECT_EQ(fmi.setDebugLogging(instance, fmi2True, 0, nullptr), fmi2OK);
  EXPECT_EQ(fmi.reset(instance), fmi2OK);
  ASSERT_EQ(host.log.size(), 2u);
  EXPECT_EQ(host.log[0].message, "fmiReset...");
  // A reset of an instance still in its start state is ignored, and the note is logged with status
  // fmi2OK, not as a warning.
  EXPECT_EQ(host.log[1].message, "fmiReset: already reset, ignoring call");
  EXPECT_EQ(host.log[1].status, fmi2OK);
  EXPECT_EQ(instance->state, 0);

  host.clearLog();
  EXPECT_EQ(fmi.setDebugLogging(instance, fmi2False, 0, nullptr), fmi2OK);
  EXPECT_EQ(fmi.reset(instance), fmi2OK);
  fmi.freeInstance(instance);
  // With logging switched off again, neither reset nor freeInstance logs anything.
  EXPECT_TRUE(host.log.empty());
}

// Values set after instantiation go back to their start values on a reset in the
// Instantiated state too; an instance that holds its start values answers as before.
TEST_F(LifeCycle, ResetBeforeInitializationBringsBackStartValues) {
  ModelInstance* instance = instantiate("reset", fmi2ModelExchange, fmi2True);
  ASSERT_NE(instance, nullptr);
  const double stiffness = 5.0, force = 2.0;
  const double x[] = {3.0, 4.0};
  // c1, fk and both states are moved away from their start values before the reset.
  ASSERT_EQ(fmi2OK, fmi.setReal(instance, &kC1, 1, &stiffness));
  ASSERT_EQ(fmi2OK, fmi.setReal(instance, &kFk, 1, &force));
  ASSERT_EQ(fmi2OK, fmi.setContinuousStates(instance, x, 2));
  host.clearLog();
  EXPECT_EQ(fmi2OK, fmi.reset(instance));
  EXPECT_EQ((std::vector<std::string>{"fmiReset...", "fmiReset completed"}), host.messages());
  EXPECT_EQ(1.0, instance->parameters[0]);
  EXPECT_EQ(0.0, instance->inputs[0]);
  EXPECT_EQ(1.0, instance->states[0]);
  EXPECT_EQ(0.0, instance->states[1]);
  EXPECT_EQ(Instantiated, instance->state);

  // Nothing set since: as before, the reset has nothing to do.
  host.clearLog();
  // Nothing has been set since the last reset, so this one reports there is nothing to do.
  EXPECT_EQ(fmi2OK, fmi.reset(instance));
  EXPECT_EQ((std::vector<std::string>{"fmiReset...", "fmiReset: already reset, ignoring call"}),
            host.messages());

  // The model sees the start values.
  component = instance;
  ASSERT_EQ(fmi2OK, fmi.setupExperiment(instance, fmi2False, 0.0, 0.0, fmi2False, 0.0));
  initialize();
  enter_continuous_time();
  double der[2], y = 0;
  ASSERT_EQ(fmi2OK, fmi.getDerivatives(instance, der, 2));
  // From the start values x1 = 1, v1 = 0, fk = 0 and c1 = d1 = m1 = 1: (fk - (c1*x1 + d1*v1)) / m1
  // = (0 - 1) / 1 = -1.
  EXPECT_EQ(-1.0, der[1]);
  ASSERT_EQ(fmi2OK, fmi.getReal(instance, &kY1, 1, &y));
  EXPECT_EQ(1.0, y);
}

// Once initialization has begun the experiment is fixed: a new set-up is refused and
// changes nothing, and the run goes on from where it was.
TEST_F(LifeCycle, SetupAfterInitializationIsRefused) {
  component = instantiate("setup", fmi2CoSimulation, fmi2False);
  ASSERT_NE(component, nullptr);
  ASSERT_EQ(fmi2OK, fmi.setupExperiment(component, fmi2True, 1e-6, 0.0, fmi2True, 10.0));
  ASSERT_EQ(fmi2OK, fmi.enterInitializationMode(component));
  const char* refusal =
      "fmi2SetupExperiment: may only be called before fmi2EnterInitializationMode";
  // Already refused with a warning inside InitializationMode, before any step has been taken.
  EXPECT_EQ(fmi2Warning, fmi.setupExperiment(component, fmi2False, 0.0, 0.0, fmi2False, 0.0));
  EXPECT_EQ(1u, host.count(refusal, fmi2Warning));
  ASSERT_EQ(fmi2OK, fmi.exitInitializationMode(component));
  ASSERT_EQ(fmi2OK, fmi.doStep(component, 0.0, 0.5, fmi2True));

  // A copy of the record taken after a step of 0.5, to compare against after the second refused
  // set-up.
  const ModelInstance before = *component;
  double x = 0;
  ASSERT_EQ(fmi2OK, fmi.getReal(component, &kX1, 1, &x));
  // The new start time 2.0 and stop time 3.0 are ignored; time stays at the 0.5 the step reached.
  EXPECT_EQ(fmi2Warning, fmi.setupExperiment(component, fmi2False, 0.0, 2.0, fmi2True, 3.0));
  EXPECT_EQ(2u, host.count(refusal, fmi2Warning));
  EXPECT_EQ(0.5, component->time);
  EXPECT_EQ(before.startTime, component->startTime);
  EXPECT_EQ(before.stopTime, component->stopTime);
  EXPECT_EQ(before.stopTimeDefined, component->stopTimeDefined);
  EXPECT_EQ(before.tolerance, component->tolerance);
  EXPECT_EQ(before.toleranceDefined, component->toleranceDefined);
  EXPECT_EQ(before.computedLevel, component->computedLevel);
  EXPECT_EQ(x, component->states[0]);
  EXPECT_EQ(ContinuousTimeMode, component->state);
  // The next step starts from the kept time 0.5 and is accepted, ending at 1.0.
  EXPECT_EQ(fmi2OK, fmi.doStep(component, 0.5, 0.5, fmi2True));
  EXPECT_EQ(1.0, component->time);
}

// A time or a defined tolerance that is NaN or infinite is refused with the argument named
// and changes nothing; a valid set-up afterwards runs as if the refusal had not happened.
// Settings that are not defined are not looked at.
TEST_F(LifeCycle, NonFiniteExperimentSettingsAreRefused) {
  constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
  constexpr double kInf = std::numeric_limits<double>::infinity();
  const struct {
    double start;
    fmi2Boolean stopDefined;
    double stop;
    fmi2Boolean toleranceDefined;
    double tolerance;
    // An empty message marks a case that must be accepted without any log line.
    const char* message;  // "" when accepted
  } cases[] = {
      {kNaN, fmi2False, 0.0, fmi2False, 0.0, "fmi2SetupExperiment: startTime = nan is not finite"},
      {kInf, fmi2True, 10.0, fmi2False, 0.0, "fmi2SetupExperiment: startTime = inf is not finite"},
      {-kInf, fmi2False, 0.0, fmi2False, 0.0,
       "fmi2SetupExperiment: startTime = -inf is not finite"},
      {0.0, fmi2True, kNaN, fmi2False, 0.0, "fmi2SetupExperiment: stopTime = nan is not finite"},
      {0.0, fmi2True, kInf, fmi2False, 0.0, "fmi2SetupExperiment: stopTime = inf is not finite"},
      {0.0, fmi2True, -kInf, fmi2False, 0.0,
       "fmi2SetupExperiment: stopTime = -inf is not finite"},
      {0.0, fmi2False, 0.0, fmi2True, kNaN, "fmi2SetupExperiment: tolerance = nan is not finite"},
      {0.0, fmi2True, 10.0, fmi2True, kInf,
       "fmi2SetupExperiment: tolerance = inf is not finite"},
      {0.0, fmi2False, -kInf, fmi2False, kNaN, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message);
    component = instantiate("exp", fmi2CoSimulation, fmi2False);
    ASSERT_NE(component, nullptr);
    // A finite set-up first, so that before holds known values that a refused call must leave as
    // they were.
    ASSERT_EQ(fmi2OK, fmi.setupExperiment(component, fmi2True, 1e-6, 0.25, fmi2True, 5.0));
    const ModelInstance before = *component;
    host.clearLog();
    const fmi2Status status = fmi.setupExperiment(component, c.toleranceDefined, c.tolerance,
                                                  c.start, c.stopDefined, c.stop);
    if (*c.message == '\0') {
      EXPECT_EQ(fmi2OK, status);
      EXPECT_TRUE(host.log.empty());
    } else {
      EXPECT_EQ(fmi2Error, status);
      EXPECT_EQ((std::vector<std::string>{c.message}), host.messages());
      EXPECT_EQ(1u, host.count(c.message, fmi2Error));
      EXPECT_TRUE(same_bits(before.startTime, component->startTime));
      EXPECT_TRUE(same_bits(before.time, component->time));
      EXPECT_TRUE(same_bits(before.stopTime, component->stopTime));
      EXPECT_TRUE(same_bits(before.tolerance, component->tolerance));
      EXPECT_EQ(before.stopTimeDefined, component->stopTimeDefined);
      EXPECT_EQ(before.toleranceDefined, component->toleranceDefined);
      EXPECT_EQ(before.computedLevel, component->computedLevel);
      // A refused set-up also leaves the instance in Instantiated, so the valid set-up below is
      // still allowed.
      EXPECT_EQ(Instantiated, component->state);
    }
    // A valid set-up afterwards, and a run to its stop time.
    ASSERT_EQ(fmi2OK, fmi.setupExperiment(component, fmi2True, 1e-8, 0.0, fmi2True, 2.0));
    initialize();
    for (int k = 0; k < 4; ++k)
      ASSERT_EQ(fmi2OK, fmi.doStep(component, 0.5 * k, 0.5, fmi2True)) << k;
    EXPECT_EQ(2.0, component->time);
    EXPECT_NEAR(closed_form_x1(2.0), component->states[0], 1e-6);
    // A fifth step past the stop time of 2.0 is answered with a warning and time stays at 2.0.
    EXPECT_EQ(fmi2Warning, fmi.doStep(component, 2.0, 0.5, fmi2True));  // past the stop time
    EXPECT_EQ(2.0, component->time);
    release_component();
  }
}

// Failing the n-th allocation of an instantiation gives NULL, one fatal message (none when
// the record itself could not be allocated) and returns every block.
TEST_F(LifeCycle, AllocationFailureSweep) {
  // Fails the 1st, 2nd, … allocation in turn until an instantiation needs fewer allocations than
  // the limit and succeeds.
  for (size_t n = 1;; ++n) {
    allocation_tracker().reset(n);
    host.clearLog();
    ModelInstance* instance = instantiate("sweep", fmi2CoSimulation, fmi2False);
    if (instance != nullptr) {
      // Success comes only after more than 12 allocations, the count listed in the trailing
      // comment.
      EXPECT_GT(n, 12u);  // record, block, name, two shared arrays, ten value arrays
      fmi.freeInstance(instance);
      break;
    }
    // Bounds the sweep so that an instantiation which never succeeds cannot loop for ever.
    ASSERT_LT(n, 100u);
    // When the first allocation fails nothing is logged; any later failure gives exactly one line,
    // the fatal "Instantiation failed".
    EXPECT_EQ(host.log.size(), n == 1 ? 0u : 1u) << n;
    EXPECT_EQ(host.count("Instantiation failed", fmi2Fatal), n == 1 ? 0u : 1u) << n;
    // Every block the failed instantiation took has been handed back.
    EXPECT_TRUE(allocation_tracker().allFreed()) << n;
  }
}

}  // namespace
