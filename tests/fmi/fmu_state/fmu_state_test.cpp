// FMU-state snapshots of stub-model instances: exact round trips, reuse of a snapshot's
// buffers, the integrator clone of co-simulation, failures and what they leave behind.
#include <cmath>
#include <cstring>
#include <string>

#include "fmu_state.h"
#include "integrator_stub_fixture.h"
#include "model_data_block.h"
#include "model_exchange_fixture.h"
#include "thread_state.h"

namespace {

// Bitwise equality: -0.0 and NaN payloads included.
bool same_bits(double a, double b) { return memcmp(&a, &b, sizeof a) == 0; }

// ---- model exchange ----

using ModelExchangeStateTest = ModelExchangeTest;

// Takes a snapshot, changes time, states, a string, the data block's call mode and the life-cycle
// state, then restores and checks each comes back exactly.
TEST_F(ModelExchangeStateTest, TakeChangeRestoreIsExact) {
  ModelInstance* instance = start(ContinuousTimeMode);
  const double t0 = 0.25, x0[2] = {0.1, -1.0 / 3.0};
  ASSERT_EQ(fmi2OK, fmi2SetTime(instance, t0));
  ASSERT_EQ(fmi2OK, fmi2SetContinuousStates(instance, x0, 2));
  double der0[2];
  ASSERT_EQ(fmi2OK, fmi2GetDerivatives(instance, der0, 2));
  // Written into the instance's own string buffer, so the snapshot must hold a copy of the text
  // for the restore to bring "before" back.
  strcpy(instance->stringValues[1], "before");
  const int level0 = instance->computedLevel;

  fmi2FMUstate snapshot = nullptr;
  host.clearLog();
  ASSERT_EQ(fmi2OK, fmi2GetFMUstate(instance, &snapshot));
  ASSERT_NE(nullptr, snapshot);
  EXPECT_EQ(2u, host.count("fmiGetFMUstate", fmi2OK));  // announcement and completion

  const double x1[2] = {7.0, 8.0};
  ASSERT_EQ(fmi2OK, fmi2SetTime(instance, 3.0));
  ASSERT_EQ(fmi2OK, fmi2SetContinuousStates(instance, x1, 2));
  double der1[2];
  ASSERT_EQ(fmi2OK, fmi2GetDerivatives(instance, der1, 2));
  strcpy(instance->stringValues[1], "after");
  // Changed directly on the instance so the restore is seen to overwrite the call mode and the
  // mode from the snapshot.
  instance->dataBlock->callMode = 3;
  instance->state = EventMode;

  host.clearLog();
  // The restore logs one fmi2OK message, where the take logged two.
  ASSERT_EQ(fmi2OK, fmi2SetFMUstate(instance, snapshot));
  EXPECT_EQ(1u, host.count("fmiSetFMUstate", fmi2OK));
  EXPECT_EQ(ContinuousTimeMode, instance->state);
  EXPECT_TRUE(same_bits(t0, instance->time));
  EXPECT_EQ(level0, instance->computedLevel);
  EXPECT_EQ(0, instance->dataBlock->callMode);
  EXPECT_STREQ("before", instance->stringValues[1]);
  double x[2], der[2];
  ASSERT_EQ(fmi2OK, fmi2GetContinuousStates(instance, x, 2));
  // Reading the derivatives again after the restore must give the same bits as before the
  // snapshot.
  ASSERT_EQ(fmi2OK, fmi2GetDerivatives(instance, der, 2));
  for (int i = 0; i < 2; ++i) {
    EXPECT_TRUE(same_bits(x0[i], x[i]));
    EXPECT_TRUE(same_bits(der0[i], der[i]));
  }
  // Freeing also sets the caller's handle to null.
  EXPECT_EQ(fmi2OK, fmi2FreeFMUstate(instance, &snapshot));
  EXPECT_EQ(nullptr, snapshot);
}

// A snapshot may hold a state before initialization; restoring it moves the instance back.
TEST_F(ModelExchangeStateTest, RestoreReturnsToAnEarlierLifeCycleState) {
  // Taken before any set-up, while the instance is only Instantiated.
  ModelInstance* instance = start(Instantiated);
  fmi2FMUstate snapshot = nullptr;
  ASSERT_EQ(fmi2OK, fmi2GetFMUstate(instance, &snapshot));
  ASSERT_EQ(fmi2OK, fmi2SetupExperiment(instance, fmi2False, 0.0, 0.0, fmi2False, 0.0));
  ASSERT_EQ(fmi2OK, fmi2EnterInitializationMode(instance));
  // Restoring from InitializationMode moves the life-cycle state back to Instantiated.
  ASSERT_EQ(fmi2OK, fmi2SetFMUstate(instance, snapshot));
  EXPECT_EQ(Instantiated, instance->state);
  fmi2FreeFMUstate(instance, &snapshot);
}

TEST_F(ModelExchangeStateTest, TakingAgainRefillsInPlace) {
  ModelInstance* instance = start(ContinuousTimeMode);
  fmi2FMUstate snapshot = nullptr;
  ASSERT_EQ(fmi2OK, fmi2GetFMUstate(instance, &snapshot));
  // The handle of the first take, compared after the second to show the same snapshot was
  // refilled.
  const fmi2FMUstate first = snapshot;
  const size_t allocations = allocation_tracker().allocations;

  const double x1[2] = {5.0, 6.0};
  ASSERT_EQ(fmi2OK, fmi2SetTime(instance, 2.0));
  ASSERT_EQ(fmi2OK, fmi2SetContinuousStates(instance, x1, 2));
  ASSERT_EQ(fmi2OK, fmi2GetFMUstate(instance, &snapshot));
  EXPECT_EQ(first, snapshot);
  // The second take into the same handle reuses its memory and allocates nothing.
  EXPECT_EQ(allocations, allocation_tracker().allocations);
  // The snapshot is a ModelInstance record, so its copied time and states can be read directly.
  const ModelInstance* held = static_cast<const ModelInstance*>(snapshot);
  EXPECT_EQ(2.0, held->time);
  EXPECT_EQ(5.0, held->states[0]);
  EXPECT_EQ(6.0, held->states[1]);
  fmi2FreeFMUstate(instance, &snapshot);
}

TEST_F(ModelExchangeStateTest, StringsInASnapshotEndAtByte500) {
  ModelInstance* instance = start(Instantiated);
  // kStringValueLength + 1 bytes of 'a' overwrite the terminator, so the source string has no end
  // inside its buffer.
  memset(instance->stringValues[0], 'a', kStringValueLength + 1);  // terminator overwritten
  fmi2FMUstate snapshot = nullptr;
  ASSERT_EQ(fmi2OK, fmi2GetFMUstate(instance, &snapshot));
  const ModelInstance* held = static_cast<const ModelInstance*>(snapshot);
  // The copy stops at kStringValueLength characters and is terminated there.
  EXPECT_EQ(kStringValueLength, strlen(held->stringValues[0]));
  // The snapshot's string pointer array ends with a null entry at index ns.
  EXPECT_EQ(nullptr, held->stringValues[held->ns]);
  // The instance's own terminator is put back before the instance is freed.
  instance->stringValues[0][kStringValueLength] = '\0';
  fmi2FreeFMUstate(instance, &snapshot);
}

TEST_F(ModelExchangeStateTest, NullArgumentsAndSerialization) {
  ModelInstance* instance = start(ContinuousTimeMode);
  host.clearLog();
  // Restoring a null snapshot warns and answers fmi2Warning rather than fmi2Error.
  EXPECT_EQ(fmi2Warning, fmi2SetFMUstate(instance, nullptr));
  EXPECT_EQ(1u, host.count("fmiSetFMUstate: FMUstate == NULL", fmi2Warning));

  fmi2FMUstate none = nullptr;
  host.clearLog();
  // Freeing through a null handle or a null pointer to one answers fmi2OK and logs nothing.
  EXPECT_EQ(fmi2OK, fmi2FreeFMUstate(instance, &none));
  EXPECT_EQ(fmi2OK, fmi2FreeFMUstate(instance, nullptr));
  EXPECT_TRUE(host.log.empty());

  // A take needs a place to store its handle; without one it answers fmi2Error.
  EXPECT_EQ(fmi2Error, fmi2GetFMUstate(instance, nullptr));
  EXPECT_EQ(1u, host.count("fmiGetFMUstate: invalid argument FMUstate = NULL", fmi2Error));

  fmi2FMUstate snapshot = nullptr;
  ASSERT_EQ(fmi2OK, fmi2GetFMUstate(instance, &snapshot));
  host.clearLog();
  // Sentinel values: the three serialization calls must leave size, bytes and the handle as they
  // were.
  size_t size = 12345;
  fmi2Byte bytes[4] = {'k', 'e', 'e', 'p'};
  fmi2FMUstate untouched = snapshot;
  // Serialization is not supported; each call warns once and writes nothing.
  EXPECT_EQ(fmi2Warning, fmi2SerializedFMUstateSize(instance, snapshot, &size));
  EXPECT_EQ(fmi2Warning, fmi2SerializeFMUstate(instance, snapshot, bytes, sizeof bytes));
  EXPECT_EQ(fmi2Warning, fmi2DeSerializeFMUstate(instance, bytes, sizeof bytes, &untouched));
  EXPECT_EQ(1u, host.count("fmiSerializedFMUstateSize: not supported", fmi2Warning));
  EXPECT_EQ(1u, host.count("fmiSerializeFMUstate: not supported", fmi2Warning));
  EXPECT_EQ(1u, host.count("fmiDeSerializeFMUstate: not supported", fmi2Warning));
  EXPECT_EQ(12345u, size);
  EXPECT_EQ(0, memcmp(bytes, "keep", 4));
  EXPECT_EQ(snapshot, untouched);
  fmi2FreeFMUstate(instance, &snapshot);
}

TEST_F(ModelExchangeStateTest, LaterSnapshotTimeWarnsAndRestores) {
  ModelInstance* instance = start(ContinuousTimeMode);
  ASSERT_EQ(fmi2OK, fmi2SetTime(instance, 2.0));
  fmi2FMUstate snapshot = nullptr;
  ASSERT_EQ(fmi2OK, fmi2GetFMUstate(instance, &snapshot));
  // The snapshot holds time 2.0 while the instance is moved back to 1.0.
  ASSERT_EQ(fmi2OK, fmi2SetTime(instance, 1.0));
  host.clearLog();
  // A snapshot later than the current time still restores with fmi2OK; only the warning marks it.
  EXPECT_EQ(fmi2OK, fmi2SetFMUstate(instance, snapshot));
  EXPECT_EQ(1u, host.count("fmiSetFMUstate: Time in FMU state later than current. The behaviour "
                           "for this is not well tested.",
                           fmi2Warning));
  EXPECT_EQ(2.0, instance->time);
  fmi2FreeFMUstate(instance, &snapshot);
}

// Freeing a snapshot never leaves the thread's current block pointing into it.
TEST_F(ModelExchangeStateTest, FreeClearsTheThreadsBlockInTheSnapshot) {
  ModelInstance* instance = start(ContinuousTimeMode);
  fmi2FMUstate snapshot = nullptr;
  ASSERT_EQ(fmi2OK, fmi2GetFMUstate(instance, &snapshot));
  ModelDataBlock* held = static_cast<ModelInstance*>(snapshot)->dataBlock;
  ASSERT_NE(nullptr, held);
  // Makes the snapshot's data block the thread's current block; a nonzero answer means it was set.
  ASSERT_NE(0, SetThreadDataBlock(held));
  fmi2FreeFMUstate(instance, &snapshot);
  // Freeing the snapshot has cleared the thread's pointer instead of leaving it on freed memory.
  EXPECT_EQ(nullptr, GetThreadState()->currentBlock);
}

// Every host allocation of a first take failing in turn: the take answers fmi2Error,
// terminates the instance and leaves nothing allocated (the fixture checks the host's
// blocks, the sanitizer build everything else).
// `make` hands over an instance that the sweep frees itself.
template <typename Make>
void sweep_first_take(TestHost& host, fmi2Type type, Make make) {
  // Each round fails the failing-th allocation of a fresh instance's first take; the loop ends
  // with the first round past the take's last allocation, whose take succeeds.
  for (size_t failing = 1;; ++failing) {
    SCOPED_TRACE(failing);
    ModelInstance* instance = make();
    ASSERT_NE(nullptr, instance);
    host.clearLog();
    // failAt counts from the allocations already made, so the instance's own set-up is not
    // affected.
    allocation_tracker().failAt = allocation_tracker().allocations + failing;
    fmi2FMUstate snapshot = nullptr;
    const fmi2Status status = fmi2GetFMUstate(instance, &snapshot);
    // Set back to 0 so freeing and the checks allocate normally.
    allocation_tracker().failAt = 0;
    if (status == fmi2OK) {
      EXPECT_GT(failing, 10u);  // at least the record, eight arrays and the strings
      fmi2FreeFMUstate(instance, &snapshot);
      fmi2FreeInstance(instance);
      break;
    }
    EXPECT_EQ(fmi2Error, status);
    EXPECT_EQ(1u, host.count("memory allocation failed", fmi2Error));
    // Any allocation failure during the take terminates the instance.
    EXPECT_EQ(Terminated, instance->state);
    if (snapshot != nullptr) {
      // Only a failed integrator clone leaves the snapshot: its values are complete.
      EXPECT_EQ(fmi2CoSimulation, type);
      EXPECT_EQ(1u, host.count("fmiGetFMUstate failed", fmi2Error));
      EXPECT_EQ(nullptr, static_cast<ModelInstance*>(snapshot)->integrator);
      EXPECT_EQ(fmi2OK, fmi2FreeFMUstate(instance, &snapshot));
    }
    fmi2FreeInstance(instance);
    // Stops the sweep at the first round that leaves a block allocated.
    ASSERT_TRUE(allocation_tracker().live.empty()) << allocation_tracker().live.size();
  }
}

TEST_F(ModelExchangeStateTest, AllocationFailureSweepLeaksNothing) {
  // The fixture's pointer is dropped because the sweep frees each instance itself.
  sweep_first_take(host, fmi2ModelExchange, [this]() {
    ModelInstance* instance = start(ContinuousTimeMode);
    instance_ = nullptr;
    return instance;
  });
}

// ---- co-simulation ----

using CoSimulationStateTest = CoSimulationStubTest;

TEST_F(CoSimulationStateTest, RepeatedStepsFromARestoredStateAgreeBitForBit) {
  ModelInstance* instance = start();
  // One step first, so the integrator has run and its statistics are nonzero when copied.
  ASSERT_EQ(fmi2OK, fmi2DoStep(instance, 0.0, 1.0, fmi2True));
  fmi2FMUstate snapshot = nullptr;
  ASSERT_EQ(fmi2OK, fmi2GetFMUstate(instance, &snapshot));
  const IntegratorRecord* clone = static_cast<ModelInstance*>(snapshot)->integrator;
  ASSERT_NE(nullptr, clone);
  // The clone carries no solver memory.
  EXPECT_EQ(nullptr, clone->cvode_mem);
  // Copied by value, since the clone's counters are compared after restores have used it.
  const IntegratorStatistics atSnapshot = clone->statistics;

  double results[3][2];
  int32_t rhsPerStep = 0;
  // Run 0 steps on from the live state; runs 1 and 2 restore first and step the same interval
  // again, so only those two are compared bit for bit.
  for (int run = 0; run < 3; ++run) {
    if (run > 0) {
      ASSERT_EQ(fmi2OK, fmi2SetFMUstate(instance, snapshot));
      // The counters fall back to the snapshot's: undone steps are not counted as done.
      EXPECT_EQ(atSnapshot.externalSteps, instance->integrator->statistics.externalSteps);
      EXPECT_EQ(atSnapshot.internalSteps, instance->integrator->statistics.internalSteps);
    }
    const int32_t rhsBefore = instance->integrator->statistics.rhsCalls;
    ASSERT_EQ(fmi2OK, fmi2DoStep(instance, 1.0, 1.0, fmi2True));
    EXPECT_EQ(2.0, instance->time);
    // One full step from a restored state, used as the lower bound for the rejected
    // right-hand-side calls.
    if (run == 1) rhsPerStep = instance->integrator->statistics.rhsCalls - rhsBefore;
    for (int i = 0; i < 2; ++i) results[run][i] = instance->states[i];
  }
  for (int i = 0; i < 2; ++i) {
    EXPECT_TRUE(same_bits(results[1][i], results[2][i])) << i;
    // With starts {1, 2} and der(x) = -x the exact states at t = 2 are (1 + i) * e^-2, met within
    // 1e-4.
    EXPECT_NEAR((1.0 + i) * std::exp(-2.0), results[2][i], 1e-4);
  }
  const IntegratorStatistics& now = instance->integrator->statistics;
  // Three steps from the snapshot count as one external step, since each restore drops the
  // counters back to the snapshot's.
  EXPECT_EQ(atSnapshot.externalSteps + 1, now.externalSteps);
  // The two steps undone by the two restores count as rejected external steps.
  EXPECT_EQ(2, now.rejectedExternalSteps);
  EXPECT_GT(now.rejectedInternalSteps, 0);
  EXPECT_GE(now.rejectedRhsCalls, rhsPerStep);
  EXPECT_GE(atSnapshot.internalSteps, 1);
  fmi2FreeFMUstate(instance, &snapshot);
}

// The host's roll-back after terminate: the integrator is built again at the restored time
// and states, and stepping on gives what stepping from the snapshot gives.
TEST_F(CoSimulationStateTest, RestoreAfterTerminateSetsUpTheIntegrator) {
  ModelInstance* instance = start();
  ASSERT_EQ(fmi2OK, fmi2DoStep(instance, 0.0, 1.0, fmi2True));
  fmi2FMUstate snapshot = nullptr;
  ASSERT_EQ(fmi2OK, fmi2GetFMUstate(instance, &snapshot));
  ASSERT_EQ(fmi2OK, fmi2DoStep(instance, 1.0, 1.0, fmi2True));
  ASSERT_EQ(fmi2OK, fmi2SetFMUstate(instance, snapshot));
  ASSERT_EQ(fmi2OK, fmi2DoStep(instance, 1.0, 1.0, fmi2True));
  // One step from the restored snapshot on the live integrator, to compare with the rebuilt
  // integrator below.
  const double reference[2] = {instance->states[0], instance->states[1]};

  // Terminate releases the integrator, so the restore below must build it again.
  ASSERT_EQ(fmi2OK, fmi2Terminate(instance));
  ASSERT_EQ(nullptr, instance->integrator);
  ASSERT_EQ(fmi2OK, fmi2SetFMUstate(instance, snapshot));
  ASSERT_NE(nullptr, instance->integrator);
  EXPECT_NE(nullptr, instance->integrator->cvode_mem);
  // The rebuilt solver's state vector uses the instance's states array as its storage.
  EXPECT_EQ(instance->states, N_VGetArrayPointer(instance->integrator->stateVector));
  EXPECT_EQ(ContinuousTimeMode, instance->state);
  ASSERT_EQ(fmi2OK, fmi2DoStep(instance, 1.0, 1.0, fmi2True));
  // Stepping on the rebuilt integrator matches stepping on the live one bit for bit.
  for (int i = 0; i < 2; ++i) EXPECT_TRUE(same_bits(reference[i], instance->states[i])) << i;
  fmi2FreeFMUstate(instance, &snapshot);
}

TEST_F(CoSimulationStateTest, FailedSetUpOnRestoreAnswersError) {
  ModelInstance* instance = start();
  fmi2FMUstate snapshot = nullptr;
  ASSERT_EQ(fmi2OK, fmi2GetFMUstate(instance, &snapshot));
  ASSERT_EQ(fmi2OK, fmi2Terminate(instance));
  host.clearLog();
  allocation_tracker().failAt = allocation_tracker().allocations + 1;  // the new record
  // Building the new integrator fails, so the restore answers fmi2Error and the instance stays
  // Terminated with no integrator.
  EXPECT_EQ(fmi2Error, fmi2SetFMUstate(instance, snapshot));
  allocation_tracker().failAt = 0;
  EXPECT_EQ(1u, host.count("fmiSetFMUstate: setting up the integrator failed", fmi2Error));
  EXPECT_EQ(nullptr, instance->integrator);
  EXPECT_EQ(Terminated, instance->state);
  fmi2FreeFMUstate(instance, &snapshot);
}

// A snapshot from before the integrator existed releases the instance's integrator.
TEST_F(CoSimulationStateTest, SnapshotWithoutCloneReleasesTheIntegrator) {
  // Only instantiated, so no integrator exists when the snapshot is taken.
  instance_ = instantiate("cs", fmi2CoSimulation, fmi2True);
  fmi2FMUstate snapshot = nullptr;
  ASSERT_EQ(fmi2OK, fmi2GetFMUstate(instance_, &snapshot));
  EXPECT_EQ(nullptr, static_cast<ModelInstance*>(snapshot)->integrator);
  ASSERT_EQ(fmi2OK, fmi2SetupExperiment(instance_, fmi2False, 0.0, 0.0, fmi2False, 0.0));
  ASSERT_EQ(fmi2OK, fmi2EnterInitializationMode(instance_));
  // Entering initialization has created the integrator that the restore must remove.
  ASSERT_NE(nullptr, instance_->integrator);
  ASSERT_EQ(fmi2OK, fmi2SetFMUstate(instance_, snapshot));
  // A snapshot without a clone removes the live integrator and returns the instance to
  // Instantiated.
  EXPECT_EQ(nullptr, instance_->integrator);
  EXPECT_EQ(Instantiated, instance_->state);
  fmi2FreeFMUstate(instance_, &snapshot);
}

// The clone carries the input extrapolation, the saved outputs and the work vectors.
TEST_F(CoSimulationStateTest, CloneCarriesExtrapolationOutputsAndWorkVectors) {
  ModelInstance* instance = start();
  IntegratorRecord* record = instance->integrator;
  // Each field gets a marker value so the clone is seen to copy it.
  record->extrapolateInputs = 1;
  record->inputBase[0] = 4.0;
  record->inputDerivatives[0] = 0.5;
  record->inputBaseTime = 0.25;
  record->previousOutputs[1] = 9.0;
  record->previousOutputTime = 0.125;
  N_VGetArrayPointer(record->errorWeights)[1] = 3.0;
  fmi2FMUstate snapshot = nullptr;
  ASSERT_EQ(fmi2OK, fmi2GetFMUstate(instance, &snapshot));
  const IntegratorRecord* clone = static_cast<ModelInstance*>(snapshot)->integrator;
  EXPECT_EQ(3.0, N_VGetArrayPointer(clone->errorWeights)[1]);
  // The clone's state vector has its own storage, not the live record's.
  EXPECT_NE(N_VGetArrayPointer(record->stateVector), N_VGetArrayPointer(clone->stateVector));

  // All markers are cleared on the live record before the restore.
  record->extrapolateInputs = 0;
  record->inputBase[0] = record->inputDerivatives[0] = record->inputBaseTime = 0.0;
  record->previousOutputs[1] = record->previousOutputTime = 0.0;
  N_VGetArrayPointer(record->errorWeights)[1] = 0.0;
  ASSERT_EQ(fmi2OK, fmi2SetFMUstate(instance, snapshot));
  // The restore copies the clone back into the existing record instead of replacing it.
  ASSERT_EQ(record, instance->integrator);
  EXPECT_EQ(1, record->extrapolateInputs);
  EXPECT_EQ(4.0, record->inputBase[0]);
  EXPECT_EQ(0.5, record->inputDerivatives[0]);
  EXPECT_EQ(0.25, record->inputBaseTime);
  EXPECT_EQ(9.0, record->previousOutputs[1]);
  EXPECT_EQ(0.125, record->previousOutputTime);
  EXPECT_EQ(3.0, N_VGetArrayPointer(record->errorWeights)[1]);
  fmi2FreeFMUstate(instance, &snapshot);
}

// The clone is freed with the snapshot whatever the instance has become meanwhile.
TEST_F(CoSimulationStateTest, CloneIsFreedAfterTheInstanceTerminated) {
  ModelInstance* instance = start();
  fmi2FMUstate snapshot = nullptr;
  ASSERT_EQ(fmi2OK, fmi2GetFMUstate(instance, &snapshot));
  ASSERT_EQ(fmi2OK, fmi2GetFMUstate(instance, &snapshot));  // clone refilled, not replaced
  // Terminate and reset change the instance before the snapshot is freed; the fixture's teardown
  // then checks the clone left nothing allocated.
  ASSERT_EQ(fmi2OK, fmi2Terminate(instance));
  ASSERT_EQ(fmi2OK, fmi2Reset(instance));
  EXPECT_EQ(fmi2OK, fmi2FreeFMUstate(instance, &snapshot));
}

TEST_F(CoSimulationStateTest, TakingAgainAllocatesNothing) {
  ModelInstance* instance = start();
  ASSERT_EQ(fmi2OK, fmi2DoStep(instance, 0.0, 0.5, fmi2True));
  fmi2FMUstate snapshot = nullptr;
  ASSERT_EQ(fmi2OK, fmi2GetFMUstate(instance, &snapshot));
  // Counted after the first take, which allocated the snapshot and its clone.
  const size_t allocations = allocation_tracker().allocations;
  ASSERT_EQ(fmi2OK, fmi2DoStep(instance, 0.5, 0.5, fmi2True));
  // The second take refills the existing snapshot and clone.
  ASSERT_EQ(fmi2OK, fmi2GetFMUstate(instance, &snapshot));
  EXPECT_EQ(allocations, allocation_tracker().allocations);
  // The refilled snapshot holds the time after both steps, 1.0.
  EXPECT_EQ(1.0, static_cast<ModelInstance*>(snapshot)->time);
  fmi2FreeFMUstate(instance, &snapshot);
}

TEST_F(CoSimulationStateTest, AllocationFailureSweepLeaksNothing) {
  sweep_first_take(host, fmi2CoSimulation, [this]() {
    ModelInstance* instance = start();
    instance_ = nullptr;
    // Steps once so the take has an integrator to clone and the sweep also covers the clone's
    // allocations.
    EXPECT_EQ(fmi2OK, fmi2DoStep(instance, 0.0, 0.5, fmi2True));
    return instance;
  });
}

// Inline integration: no clone and no solver; after a restore the grid goes on from the
// restored time, not from the count reached before it.
TEST_F(CoSimulationStateTest, InlineIntegrationRestoresOntoTheGrid) {
  // With inline integration on a 0.1 grid the instance has no integrator and counts grid steps
  // instead.
  stub_model.inlineIntegration = 1;
  stub_model.inlineStepSize = 0.1;
  ModelInstance* instance = start();
  ASSERT_EQ(nullptr, instance->integrator);
  // 0.3 takes three grid steps, the count the snapshot holds.
  ASSERT_EQ(fmi2OK, fmi2DoStep(instance, 0.0, 0.3, fmi2True));
  const double t = instance->time;
  fmi2FMUstate snapshot = nullptr;
  ASSERT_EQ(fmi2OK, fmi2GetFMUstate(instance, &snapshot));
  EXPECT_EQ(nullptr, static_cast<ModelInstance*>(snapshot)->integrator);
  ASSERT_EQ(fmi2OK, fmi2DoStep(instance, t, 0.4, fmi2True));
  // A further 0.4 brings the count to 7.
  ASSERT_EQ(7, instance->inlineStepCount);

  ASSERT_EQ(fmi2OK, fmi2SetFMUstate(instance, snapshot));
  EXPECT_EQ(nullptr, instance->integrator);
  EXPECT_EQ(t, instance->time);
  // The restore brings the count back to the snapshot's 3, so one 0.1 step gives 4 and time 0.4
  // rather than continuing from 7.
  EXPECT_EQ(3, instance->inlineStepCount);
  ASSERT_EQ(fmi2OK, fmi2DoStep(instance, t, 0.1, fmi2True));
  EXPECT_EQ(4, instance->inlineStepCount);
  EXPECT_DOUBLE_EQ(0.4, instance->time);
  fmi2FreeFMUstate(instance, &snapshot);
}

// A take whose integrator clone fails answers fmi2Error and terminates the instance. Its
// snapshot, without the integrator, holds nothing the instance could step on from: restoring
// it is refused and changes nothing, also once the instance is back through a good snapshot.
// Taken again, it is refilled in place and restores normally.
TEST_F(CoSimulationStateTest, SnapshotWithAFailedCloneIsNotRestored) {
  const struct {
    size_t failingCloneAllocation;  // 1 the record; then the input arrays, saved outputs
    bool extrapolating;
  } cases[] = {{1, false}, {2, false}, {2, true}, {4, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.failingCloneAllocation << " " << c.extrapolating);
    stub_model_reset();
    ModelInstance* instance = start(1e-8);
    ASSERT_EQ(fmi2OK, fmi2DoStep(instance, 0.0, 0.5, fmi2True));
    fmi2FMUstate good = nullptr, failed = nullptr;
    // good is a complete snapshot that brings the instance back after the failed take terminates
    // it.
    ASSERT_EQ(fmi2OK, fmi2GetFMUstate(instance, &good));
    if (c.extrapolating) {
      const fmi2ValueReference u0 = 5u << 24;
      const fmi2Integer order = 1;
      const double slope = 1.0;
      ASSERT_EQ(fmi2OK, fmi2SetRealInputDerivatives(instance, &u0, 1, &order, &slope));
    }
    // The allocations of a first take before the clone: record, 8 arrays, pointer array,
    // strings, 2 shared arrays, data block.
    const size_t values = 1 + 8 + 1 + static_cast<size_t>(instance->ns) + 2 + 1;
    // The clone starts after the values allocations, so with ns = 3 (values = 16) and
    // failingCloneAllocation 2 the 18th allocation of the take fails.
    allocation_tracker().failAt =
        allocation_tracker().allocations + values + c.failingCloneAllocation;
    host.clearLog();
    EXPECT_EQ(fmi2Error, fmi2GetFMUstate(instance, &failed));
    allocation_tracker().failAt = 0;
    // The failed take still hands back its snapshot, holding every value but the integrator.
    ASSERT_NE(nullptr, failed);
    EXPECT_EQ(1u, host.count("memory allocation failed", fmi2Error));
    EXPECT_EQ(1u, host.count("fmiGetFMUstate failed", fmi2Error));
    EXPECT_EQ(Terminated, instance->state);

    // Restoring good brings the terminated instance back with an integrator.
    ASSERT_EQ(fmi2OK, fmi2SetFMUstate(instance, good));
    ASSERT_NE(nullptr, instance->integrator);
    const IntegratorRecord* record = instance->integrator;
    host.clearLog();
    // The snapshot from the failed take is refused with fmi2Warning; mode, time and integrator
    // stay as good left them.
    EXPECT_EQ(fmi2Warning, fmi2SetFMUstate(instance, failed));
    EXPECT_EQ(1u, host.count("fmiSetFMUstate: FMUstate holds no state", fmi2Warning));
    EXPECT_EQ(ContinuousTimeMode, instance->state);
    EXPECT_EQ(0.5, instance->time);
    EXPECT_EQ(record, instance->integrator);
    ASSERT_EQ(fmi2OK, fmi2DoStep(instance, 0.5, 0.5, fmi2True));
    // Stepping on from good to t = 1 gives states[0] near e^-1, showing the refused restore
    // changed nothing.
    EXPECT_NEAR(std::exp(-1.0), instance->states[0], 1e-6);

    const size_t allocations = allocation_tracker().allocations;
    ASSERT_EQ(fmi2OK, fmi2GetFMUstate(instance, &failed));
    // Retaking into the failed snapshot refills it; fewer allocations than values show only the
    // clone was built.
    EXPECT_LT(allocation_tracker().allocations - allocations, values);  // the clone only
    ASSERT_EQ(fmi2OK, fmi2DoStep(instance, 1.0, 0.5, fmi2True));
    // Refilled at time 1.0, it now restores normally after the step to 1.5.
    EXPECT_EQ(fmi2OK, fmi2SetFMUstate(instance, failed));
    EXPECT_EQ(1.0, instance->time);
    fmi2FreeFMUstate(instance, &good);
    fmi2FreeFMUstate(instance, &failed);
    // release_instance frees the instance and drops the fixture's pointer before the next case.
    release_instance();
  }
}

}  // namespace
