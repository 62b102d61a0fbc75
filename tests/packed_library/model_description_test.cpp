// modelDescription.xml, as packed into the FMU, checked against the loaded library: each
// variable's value reference reads the value its name promises, and the dependencies the
// model structure declares are exactly those that move the outputs and derivatives.
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "fmu_fixture.h"
#include "xml_reader.h"

namespace {

// A point of the oscillator: parameters, states and force.
struct Point {
  double c1, d1, m1, x1, v1, fk;
};

double Acceleration(const Point& p) { return (p.fk - (p.c1 * p.x1 + p.d1 * p.v1)) / p.m1; }

// What a variable's name promises: the model's equations, not the description.
struct Promise {
  const char* name;
  const char* causality;
  const char* variability;
  const char* start;  // the declared start value; nullptr: none
  double (*value)(const Point&);
};

const Promise kPromises[] = {
    {"c1", "parameter", "tunable", "1.0", [](const Point& p) { return p.c1; }},
    {"d1", "parameter", "tunable", "1.0", [](const Point& p) { return p.d1; }},
    {"m1", "parameter", "tunable", "1.0", [](const Point& p) { return p.m1; }},
    {"x1", "local", "continuous", "1.0", [](const Point& p) { return p.x1; }},
    {"v1", "local", "continuous", "0.0", [](const Point& p) { return p.v1; }},
    {"der(x1)", "local", "continuous", nullptr, [](const Point& p) { return p.v1; }},
    {"der(v1)", "local", "continuous", nullptr, Acceleration},
    {"y[1]", "output", "continuous", nullptr, [](const Point& p) { return p.x1; }},
    {"y[2]", "output", "continuous", nullptr, [](const Point& p) { return p.v1; }},
    {"fk", "input", "continuous", "0.0", [](const Point& p) { return p.fk; }},
    {"w[1]", "local", "continuous", nullptr, [](const Point& p) { return p.v1; }},
    {"w[2]", "local", "continuous", nullptr, Acceleration},
};

const Point kStart = {1.0, 1.0, 1.0, 1.0, 0.0, 0.0};
// Points where every product and quotient of the equations is exact.
const Point kFirst = {2.0, 0.5, 4.0, 0.25, -0.75, 1.5};
const Point kSecond = {2.0, 0.5, 4.0, -1.5, 0.5, -2.0};

struct Variable {
  int index;  // 1-based position in ModelVariables, as the model structure counts
  std::string name, causality, variability, start, derivative;
  fmi2ValueReference vr;
};

using Dependencies = std::map<int, std::set<int>>;  // unknown -> the knowns it depends on

class ModelDescriptionTest : public FmuTest {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(FmuTest::SetUp());
    std::string error;
    ASSERT_TRUE(XmlReader::ParseFile(std::string(OSC_BINARY_DIR) + "/fmu/modelDescription.xml",
                                     &root, &error))
        << error;
    ASSERT_EQ("fmiModelDescription", root.name);
    const XmlElement* list = root.child("ModelVariables");
    ASSERT_NE(nullptr, list);
    for (const XmlElement* v : list->all("ScalarVariable")) {
      const XmlElement* real = v->child("Real");
      ASSERT_NE(nullptr, real) << v->attribute("name") << ": only Real variables expected";
      char* end = nullptr;
      const std::string reference = v->attribute("valueReference");
      const unsigned long vr = strtoul(reference.c_str(), &end, 10);
      ASSERT_TRUE(!reference.empty() && *end == '\0' && vr <= 0xFFFFFFFFul) << reference;
      variables.push_back({static_cast<int>(variables.size()) + 1, v->attribute("name"),
                           v->attribute("causality"), v->attribute("variability"),
                           real->attribute("start"), real->attribute("derivative"),
                           static_cast<fmi2ValueReference>(vr)});
    }
    const XmlElement* structure = root.child("ModelStructure");
    ASSERT_NE(nullptr, structure);
    ASSERT_NO_FATAL_FAILURE(ReadUnknowns(*structure, "Outputs", &outputs, nullptr));
    ASSERT_NO_FATAL_FAILURE(ReadUnknowns(*structure, "Derivatives", &derivatives, &stateOrder));
    ASSERT_NO_FATAL_FAILURE(
        ReadUnknowns(*structure, "InitialUnknowns", &initialUnknowns, nullptr));
  }
  void TearDown() override {
    if (component != nullptr) fmi.terminate(component);
    FmuTest::TearDown();
  }

  // The unknowns of one list of the model structure; order receives their indices in order.
  void ReadUnknowns(const XmlElement& structure, const char* list, Dependencies* out,
                    std::vector<int>* order) {
    const XmlElement* section = structure.child(list);
    ASSERT_NE(nullptr, section) << list;
    for (const XmlElement* u : section->all("Unknown")) {
      const int index = atoi(u->attribute("index").c_str());
      ASSERT_TRUE(index >= 1 && index <= static_cast<int>(variables.size())) << list;
      ASSERT_TRUE(u->has("dependencies")) << list << " " << index << ": dependencies expected";
      std::istringstream known(u->attribute("dependencies"));
      std::set<int>& set = (*out)[index];
      for (int k; known >> k;) set.insert(k);
      ASSERT_TRUE(known.eof()) << list << " " << index;
      if (order) order->push_back(index);
    }
  }

  const Variable& Named(const std::string& name) const {
    for (const Variable& v : variables)
      if (v.name == name) return v;
    static const Variable none{0, "", "", "", "", "", 0xFFFFFFFFu};
    ADD_FAILURE() << "no variable " << name;
    return none;
  }
  const Promise& PromiseOf(const Variable& v) const {
    for (const Promise& p : kPromises)
      if (v.name == p.name) return p;
    static const Promise none{"", "", "", nullptr, [](const Point&) { return 0.0; }};
    ADD_FAILURE() << "no promise for " << v.name;
    return none;
  }

  double Read(const Variable& v) {
    double value = -12345.0;
    EXPECT_EQ(fmi2OK, fmi.getReal(component, &v.vr, 1, &value)) << v.name;
    return value;
  }
  void Write(const Variable& v, double value) {
    EXPECT_EQ(fmi2OK, fmi.setReal(component, &v.vr, 1, &value)) << v.name;
  }
  // The states in the order of the derivatives in the model structure.
  std::vector<const Variable*> States() const {
    std::vector<const Variable*> states;
    for (int d : stateOrder)
      states.push_back(&variables[atoi(variables[d - 1].derivative.c_str()) - 1]);
    return states;
  }
  // Sets every parameter, state and input to the point's values through their references.
  void SetThrough(const Point& p) {
    for (const char* name : {"c1", "d1", "m1", "x1", "v1", "fk"})
      Write(Named(name), PromiseOf(Named(name)).value(p));
  }
  // Every variable read through its reference against its promise at p.
  void ExpectPromisesHold(const Point& p, const char* where) {
    for (const Variable& v : variables)
      EXPECT_EQ(PromiseOf(v).value(p), Read(v)) << v.name << " " << where;
  }
  void StartInInitialization() {
    component = instantiate("description", fmi2ModelExchange, fmi2False,
                            root.attribute("guid").c_str());
    ASSERT_NE(nullptr, component) << "the description's guid is refused";
    ASSERT_EQ(fmi2OK, fmi.setupExperiment(component, fmi2False, 0.0, 0.0, fmi2False, 0.0));
    ASSERT_EQ(fmi2OK, fmi.enterInitializationMode(component));
  }
  // Which knowns move which unknowns: each known is moved by itself from the current point
  // (move sets it, restore sets it back) and every unknown read before and after.
  template <class Move>
  Dependencies Moved(const Dependencies& unknowns, const std::vector<const Variable*>& knowns,
                     Move move) {
    Dependencies moved;
    for (const auto& [unknown, declared] : unknowns) moved[unknown];
    for (const Variable* known : knowns) {
      std::map<int, double> before;
      for (const auto& [unknown, declared] : unknowns)
        before[unknown] = Read(variables[unknown - 1]);
      move(*known, 0.5);
      for (const auto& [unknown, declared] : unknowns)
        if (Read(variables[unknown - 1]) != before[unknown]) moved[unknown].insert(known->index);
      move(*known, -0.5);
      for (const auto& [unknown, declared] : unknowns)
        EXPECT_EQ(before[unknown], Read(variables[unknown - 1])) << "restored " << known->name;
    }
    return moved;
  }

  XmlElement root;
  std::vector<Variable> variables;
  Dependencies outputs, derivatives, initialUnknowns;
  std::vector<int> stateOrder;  // the derivatives' indices in the order of the state vector
};

TEST_F(ModelDescriptionTest, DeclaresTheVariablesOfTheModel) {
  EXPECT_EQ("2.0", root.attribute("fmiVersion"));
  EXPECT_EQ("0", root.attribute("numberOfEventIndicators"));
  for (const char* kind : {"ModelExchange", "CoSimulation"}) {
    ASSERT_NE(nullptr, root.child(kind)) << kind;
    EXPECT_EQ(kModelIdentifier, root.child(kind)->attribute("modelIdentifier")) << kind;
  }
  // The GUID and the value references that the tests, the benchmarks and the command-line
  // host take from oscillator1_variables.h are the description's.
  EXPECT_EQ(kGuid, root.attribute("guid"));
  ASSERT_EQ(std::size(kOscillator1Variables), variables.size());
  for (size_t k = 0; k < variables.size(); ++k) {
    EXPECT_EQ(kOscillator1Variables[k].name, variables[k].name);
    EXPECT_EQ(kOscillator1Variables[k].vr, variables[k].vr) << variables[k].name;
  }
  std::set<std::string> names;
  std::set<fmi2ValueReference> references;
  for (const Variable& v : variables) {
    SCOPED_TRACE(v.name);
    EXPECT_TRUE(names.insert(v.name).second) << "declared twice";
    EXPECT_TRUE(references.insert(v.vr).second) << "value reference used twice";
    const Promise& p = PromiseOf(v);
    EXPECT_EQ(p.causality, v.causality);
    EXPECT_EQ(p.variability, v.variability);
    EXPECT_EQ(p.start ? p.start : "", v.start);
    // A derivative names the state whose derivative it is.
    if (v.name.rfind("der(", 0) == 0) {
      const int state = atoi(v.derivative.c_str());
      ASSERT_TRUE(state >= 1 && state <= static_cast<int>(variables.size()));
      EXPECT_EQ("der(" + variables[state - 1].name + ")", v.name);
    } else {
      EXPECT_EQ("", v.derivative);
    }
  }
  EXPECT_EQ(std::size(kPromises), variables.size());

  // The model structure lists the outputs, the derivatives, and as initial unknowns both.
  std::set<int> declaredOutputs, declaredDerivatives;
  for (const Variable& v : variables) {
    if (v.causality == "output") declaredOutputs.insert(v.index);
    if (!v.derivative.empty()) declaredDerivatives.insert(v.index);
  }
  std::set<int> listedOutputs, listedDerivatives, listedInitial;
  for (const auto& entry : outputs) listedOutputs.insert(entry.first);
  for (const auto& entry : derivatives) listedDerivatives.insert(entry.first);
  for (const auto& entry : initialUnknowns) listedInitial.insert(entry.first);
  EXPECT_EQ(declaredOutputs, listedOutputs);
  EXPECT_EQ(declaredDerivatives, listedDerivatives);
  std::set<int> both = declaredOutputs;
  both.insert(declaredDerivatives.begin(), declaredDerivatives.end());
  EXPECT_EQ(both, listedInitial);
}

// At the start values, at a point set through the references during initialization, and at
// a point the host moves to in continuous-time mode.
TEST_F(ModelDescriptionTest, EveryValueReferenceReadsWhatItsNamePromises) {
  ASSERT_NO_FATAL_FAILURE(StartInInitialization());
  for (const Variable& v : variables) {
    if (!v.start.empty()) {
      EXPECT_EQ(strtod(v.start.c_str(), nullptr), Read(v)) << v.name;
    }
  }
  ExpectPromisesHold(kStart, "at the start values");
  SetThrough(kFirst);
  ExpectPromisesHold(kFirst, "set during initialization");

  ASSERT_EQ(fmi2OK, fmi.exitInitializationMode(component));
  ASSERT_NO_FATAL_FAILURE(enter_continuous_time());
  ExpectPromisesHold(kFirst, "in continuous-time mode");

  // The host's state vector is the states in the order of the derivatives.
  const std::vector<const Variable*> states = States();
  ASSERT_EQ(2u, states.size());
  const double x[2] = {PromiseOf(*states[0]).value(kSecond), PromiseOf(*states[1]).value(kSecond)};
  ASSERT_EQ(fmi2OK, fmi.setContinuousStates(component, x, 2));
  Write(Named("fk"), kSecond.fk);
  ExpectPromisesHold(kSecond, "after the host moved the states and the input");
  double held[2], der[2];
  ASSERT_EQ(fmi2OK, fmi.getContinuousStates(component, held, 2));
  ASSERT_EQ(fmi2OK, fmi.getDerivatives(component, der, 2));
  for (size_t k = 0; k < 2; ++k) {
    EXPECT_EQ(Read(*states[k]), held[k]) << states[k]->name;
    EXPECT_EQ(Read(variables[stateOrder[k] - 1]), der[k]) << variables[stateOrder[k] - 1].name;
  }
}

TEST_F(ModelDescriptionTest, DeclaredDependenciesAreExactlyThoseThatMoveTheUnknowns) {
  ASSERT_NO_FATAL_FAILURE(StartInInitialization());
  SetThrough(kFirst);
  // Initial unknowns: moved by the parameters, the states with exact start values and the
  // input, while the model initializes.
  std::vector<const Variable*> initialKnowns;
  for (const Variable& v : variables)
    if (v.causality == "parameter" || v.causality == "input" || !v.start.empty())
      initialKnowns.push_back(&v);
  EXPECT_EQ(initialUnknowns,
            Moved(initialUnknowns, initialKnowns, [&](const Variable& known, double by) {
              Write(known, Read(known) + by);
            }));

  ASSERT_EQ(fmi2OK, fmi.exitInitializationMode(component));
  ASSERT_NO_FATAL_FAILURE(enter_continuous_time());
  // Outputs and derivatives: moved by the states (as the host sets them) and the input.
  const std::vector<const Variable*> states = States();
  std::vector<const Variable*> knowns = states;
  for (const Variable& v : variables)
    if (v.causality == "input") knowns.push_back(&v);
  auto move = [&](const Variable& known, double by) {
    if (known.causality == "input") return Write(known, Read(known) + by);
    double x[2];
    ASSERT_EQ(fmi2OK, fmi.getContinuousStates(component, x, 2));
    for (size_t k = 0; k < 2; ++k)
      if (states[k] == &known) x[k] += by;
    ASSERT_EQ(fmi2OK, fmi.setContinuousStates(component, x, 2));
  };
  EXPECT_EQ(outputs, Moved(outputs, knowns, move));
  EXPECT_EQ(derivatives, Moved(derivatives, knowns, move));
}

}  // namespace
