// The JSON region object with hand-set trips, estimates and costs on a real
// decoded function: forms and polynomials, non-finite numbers, failed
// estimates, memory chains, dependencies, growth and measured costs.
#include "report/json_region.h"

#include <gtest/gtest.h>

#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>
#include <numeric>
#include <random>
#include <string>
#include <type_traits>
#include <vector>

#include "analysis/region_analysis.h"
#include "analysis/units.h"
#include "binary/machine/cpu.h"
#include "binary/machine/form_table.h"
#include "llvm/Support/raw_ostream.h"
#include "report/json_document.h"
#include "report/json_values.h"
#include "support/json_strict.h"
#include "support/hand_set_region.h"
#include "support/whole_region.h"

namespace qelt {
namespace {

using test::json_node;

struct region_fixture : test::hand_set_region {
  region_fixture() : hand_set_region({{"rdx", "n"}, {"rsi", "m"}}) {
    ra.ranges = {{f->lo, f->hi}};
  }

  loop_trip& trip() { return f->trips.loops[0]; }

  // The region object as a document of its own, strictly parsed.
  json_node object(std::string* text = nullptr) {
    std::string s;
    llvm::raw_string_ostream out(s);
    write_json_document(out, [&](llvm::json::OStream& json) {
      json.attributeObject("region",
                          [&] { json_region(json, test::made_for_report(ra), false); });
    });
    if (text) *text = s;
    std::string error;
    std::optional<json_node> doc = test::parse_json_strict(s, &error);
    EXPECT_TRUE(doc) << error << "\n" << s;
    return doc ? (*doc)["region"] : json_node{};
  }
};

TEST(JsonValues, NumbersAndText) {
  std::string s;
  llvm::raw_string_ostream out(s);
  llvm::json::OStream json(out);
  json.array([&] {
    json_ratio(json, 1, 3);
    json_ratio(json, 1, 2);
    json_ratio(json, -7, 1);
    json_ratio(json, 1, 0);  // an overflowed rational
    json_number(json, std::numeric_limits<double>::quiet_NaN());
    json_number(json, -std::numeric_limits<double>::infinity());
    json_number(json, 0.1);
    json_number(json, -0.0);
    json_number(json, 1e-5);
    json_number(json, 1e17);
    json_number(json, 4.24f);
    json_number(json, double(4.24f));  // a widened float keeps the float's digits
    json_number(json, double(4.24f) + 0x1p-40);  // one that is no float has a double's
    json_number(json, 27.04f);
    json_number(json, 1e16f);
    json_number(json, -0.0f);
    json_number(json, std::numeric_limits<float>::infinity());
    json_string(json, "a\xffz");
    json_string(json, "ok \xc3\xa9");
    json_string(json, "q\"b\\t\tn\n\x01\x7f");
  });
  EXPECT_EQ(s, "[0.3333333333333333,0.5,-7,null,null,null,0.1,-0,1e-05,1e+17,4.24,"
               "4.24,4.239999771119074,27.04,10000000000000000,-0,null,"
               "\"a\xef\xbf\xbdz\",\"ok \xc3\xa9\",\"q\\\"b\\\\t\\tn\\n\\u0001\x7f\"]");
}

// The shortest decimal of `v` that reads back to it in its own type, found by
// search: the fewest significant digits for which the nearest decimal, or
// one unit of its last digit either side (the gap below a power of two is
// half the gap above), reads back; laid out as "%g" does, plain digits for
// decimal exponents from -4 to 16.
template <typename T>
std::string reference_decimal(T v) {
  if (v == 0) return std::signbit(v) ? "-0" : "0";
  const bool negative = v < 0;
  const int most_digits = std::is_same_v<T, float> ? 9 : 17;
  auto reads_back = [&](const std::string& text) {
    if constexpr (std::is_same_v<T, float>)
      return std::strtof(text.c_str(), nullptr) == v;
    else
      return std::strtod(text.c_str(), nullptr) == v;
  };
  std::string digits;
  int exponent = 0;
  for (int p = 1; p <= most_digits && digits.empty(); ++p) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.*e", p - 1, std::fabs(static_cast<double>(v)));
    std::string text(buf);
    const size_t e = text.find('e');
    const int x = std::atoi(text.c_str() + e + 1);
    std::string mantissa;
    for (size_t k = 0; k < e; ++k)
      if (std::isdigit(static_cast<unsigned char>(text[k]))) mantissa += text[k];
    const uint64_t m = std::stoull(mantissa);
    for (int64_t step : {0, -1, 1}) {
      const std::string c = std::to_string(static_cast<int64_t>(m) + step);
      if (c.size() != mantissa.size() || c[0] == '0') continue;
      const std::string candidate =
          std::string(negative ? "-" : "") + c + "e" + std::to_string(x - (p - 1));
      if (reads_back(candidate)) {
        digits = c;
        exponent = x;
        break;
      }
    }
  }
  while (digits.size() > 1 && digits.back() == '0') digits.pop_back();
  std::string out = negative ? "-" : "";
  if (exponent < -4 || exponent >= 17) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "e%c%02d", exponent < 0 ? '-' : '+', std::abs(exponent));
    out += digits.substr(0, 1);
    if (digits.size() > 1) out += "." + digits.substr(1);
    return out + buf;
  }
  if (exponent < 0) return out + "0." + std::string(size_t(-exponent - 1), '0') + digits;
  const size_t whole = size_t(exponent) + 1;
  if (digits.size() <= whole) return out + digits + std::string(whole - digits.size(), '0');
  return out + digits.substr(0, whole) + "." + digits.substr(whole);
}

// What a double is written as: its exact decimal when that has at most 15
// significant digits (it then reads back exactly as a float too), else, for
// a fraction, the shortest decimal of the float it holds, if it holds one,
// else its own.
std::string reference_number(double v) {
  const std::string own = reference_decimal(v);
  // Digits as the exact form counts them: the whole part's (none for 0) and
  // every one after the point.
  const std::string plain = own[0] == '-' ? own.substr(1) : own;
  const size_t point = plain.find('.');
  const std::string whole = plain.substr(0, point);
  const size_t digits = (whole == "0" ? 0 : whole.size()) +
                        (point == std::string::npos ? 0 : plain.size() - point - 1);
  const bool short_exact = own.find('e') == std::string::npos && digits <= 15 &&
                           std::ldexp(v, 10) == std::floor(std::ldexp(v, 10));
  if (!short_exact && v != std::floor(v) && static_cast<double>(static_cast<float>(v)) == v)
    return reference_decimal(static_cast<float>(v));
  return own;
}

auto written(llvm::function_ref<void(llvm::json::OStream&)> body) {
  std::string s;
  llvm::raw_string_ostream out(s);
  llvm::json::OStream json(out, 1);
  json.object([&] { body(json); });
  return s;
}

// Every number is the shortest decimal of its own type, in a member laid out
// as LLVM's writer lays out members; plain texts are the bytes LLVM's writer
// gives them.
TEST(JsonValues, ShortestDecimalsAndTheWritersOwnText) {
  auto member = [](const std::string& v) { return "{\n \"n\": " + v + "\n}"; };
  const double numbers[] = {0.0, 1.0, -3.0, 0.25, 1.0 / 3, 2.0 / 3, 4.8000001907348633, 1e16,
                            1e17, 123456789.125, 1e-4, 1e-5, 5e-324, 1.7976931348623157e308,
                            9999999.0009765625, 0x1p42 + 0.5, 99999999999999984.0};
  std::vector<double> values(std::begin(numbers), std::end(numbers));
  const float float_numbers[] = {0.0f, 4.24f, 27.04f, 0.1f, 1.0f / 3, 1e16f, 123456789.0f,
                                 1e-4f, 9.9999e-5f, 1e-45f, 3.4028235e38f, 16777217.0f};
  std::vector<float> floats(std::begin(float_numbers), std::end(float_numbers));
  // Multiples of small powers of two (most figures are whole, half or
  // quarter cycles) and arbitrary bit patterns.
  std::mt19937_64 random(7);
  for (int i = 0; i < 20000; ++i) {
    const int64_t n = static_cast<int64_t>(random() >> (random() % 64));
    const int shift = static_cast<int>(random() % 13);
    values.push_back(std::ldexp(static_cast<double>(i % 2 ? n : -n), -shift));
    uint64_t bits = random();
    double any;
    std::memcpy(&any, &bits, sizeof any);
    if (std::isfinite(any)) values.push_back(any);
    const uint32_t float_bits = static_cast<uint32_t>(bits >> 32);
    float any_float;
    std::memcpy(&any_float, &float_bits, sizeof any_float);
    if (std::isfinite(any_float)) floats.push_back(any_float);
    floats.push_back(std::ldexp(static_cast<float>(i % 2 ? n >> 40 : -(n >> 40)), -shift));
  }
  for (float v : floats) values.push_back(v);  // doubles that hold a float
  for (double v : values)
    ASSERT_EQ(written([&](llvm::json::OStream& j) { json_number(j, "n", v); }),
              member(reference_number(v)))
        << std::hexfloat << v;
  for (float v : floats)
    ASSERT_EQ(written([&](llvm::json::OStream& j) { json_number(j, "n", v); }),
              member(reference_decimal(v)))
        << std::hexfloat << v;
  const char* texts[] = {"", "mov eax, dword ptr [rip + 0x10]", "a\"b", "back\\slash",
                         "tab\there", "\x1f", "del\x7f", "caf\xc3\xa9"};
  for (const char* t : texts)
    EXPECT_EQ(written([&](llvm::json::OStream& j) { json_string(j, "t", t); }),
              written([&](llvm::json::OStream& j) { j.attribute("t", t); }))
        << t;
}

TEST(JsonRegion, TripFormsAndPolynomials) {
  region_fixture x;
  loop_trip& t = x.trip();
  t.kind = trip_kind::scaling;
  t.least = {{{0, {1, 3}}}, {0, 1}, {0, 1}};
  t.most = {{{0, {1, 2}}, {1, {2, 1}}}, {-1, 2}, {3, 1}};
  t.per_call_least = std::nullopt;
  t.per_call_most = trip_poly{};
  json_node loop = x.object()["loops"][0];
  const json_node& trips = loop["trips"];
  EXPECT_EQ(trips["kind"].str(), "scaling");
  EXPECT_EQ(trips["least"]["terms"].keys, std::vector<std::string>{"rdx"});
  EXPECT_EQ(trips["least"]["terms"]["rdx"].text, "0.3333333333333333");
  EXPECT_EQ(trips["most"]["terms"].keys, (std::vector<std::string>{"rdx", "rsi"}));
  EXPECT_EQ(trips["most"]["terms"]["rdx"].text, "0.5");
  EXPECT_EQ(trips["most"]["terms"]["rsi"].text, "2");
  EXPECT_EQ(trips["most"]["min"].text, "-0.5");
  EXPECT_EQ(trips["most"]["max"].text, "3");
  EXPECT_TRUE(trips["per_call_least"].is(json_node::kind::null));
  EXPECT_TRUE(trips["per_call_most"].is(json_node::kind::array));
  EXPECT_EQ(trips["per_call_most"].size(), 0u);
  EXPECT_FALSE(trips.has("why"));

  // A squared input lists its key twice; a constant term has no leaves.
  t.per_call_most = trip_poly{trip_term{{0, 0}, {1, 4}}, trip_term{{}, {5, 1}}};
  t.kind = trip_kind::unknown;
  t.why = "its exits test loaded data";
  json_node unknown = x.object()["loops"][0]["trips"];
  EXPECT_FALSE(unknown.has("least"));
  EXPECT_FALSE(unknown.has("most"));
  EXPECT_EQ(unknown["why"].str(), "its exits test loaded data");
  const json_node& poly = unknown["per_call_most"];
  ASSERT_EQ(poly.size(), 2u);
  EXPECT_EQ(test::key_order_fault(poly[0], {"leaves", "coefficient"}), "");
  EXPECT_EQ(poly[0]["leaves"].size(), 2u);
  EXPECT_EQ(poly[0]["leaves"][1].str(), "rdx");
  EXPECT_EQ(poly[0]["coefficient"].text, "0.25");
  EXPECT_EQ(poly[1]["leaves"].size(), 0u);

  // A form without terms.
  t.kind = trip_kind::bounded;
  t.least = t.most = {{}, {16, 1}, {16, 1}};
  json_node bounded = x.object()["loops"][0]["trips"];
  EXPECT_TRUE(bounded["least"]["terms"].is(json_node::kind::object));
  EXPECT_EQ(bounded["least"]["terms"].size(), 0u);
  EXPECT_EQ(bounded["least"]["min"].text, "16");
  EXPECT_FALSE(bounded.has("assumes"));

  // The orders a record takes, by the inputs' keys, after its polynomials;
  // its text names them.
  t.assumes = {{0, 1, false}};
  json_node ordered = x.object()["loops"][0]["trips"];
  ASSERT_TRUE(ordered.has("assumes"));
  ASSERT_EQ(ordered["assumes"].size(), 1u);
  EXPECT_EQ(test::key_order_fault(ordered["assumes"][0], {"smaller", "larger"}), "");
  EXPECT_EQ(ordered["assumes"][0]["smaller"].str(), "rdx");
  EXPECT_EQ(ordered["assumes"][0]["larger"].str(), "rsi");
  EXPECT_EQ(ordered.keys.back(), "assumes");
  EXPECT_NE(ordered["text"].str().find(" (taking "), std::string::npos) << ordered["text"].str();
  EXPECT_FALSE(ordered["assumes"][0].has("factor"));

  // An order against a multiple keeps its factor: 2·rdx < rsi.
  t.assumes = {{0, 1, false, {2, 1}}};
  json_node twice = x.object()["loops"][0]["trips"];
  EXPECT_EQ(test::key_order_fault(twice["assumes"][0], {"smaller", "larger", "factor"}), "");
  EXPECT_EQ(twice["assumes"][0]["factor"].text, "2");
  EXPECT_NE(twice["text"].str().find("2·"), std::string::npos) << twice["text"].str();
}

TEST(JsonRegion, NonFiniteBoundsAreNull) {
  region_fixture x;
  path_estimate p;
  p.bound = std::numeric_limits<double>::quiet_NaN();
  p.latency = std::numeric_limits<double>::infinity();
  p.ports = 2.5;
  x.estimate().paths = {p};
  std::string text;
  json_node region = x.object(&text);
  for (const char* bare : {": nan", ": inf", ": -inf"}) EXPECT_EQ(text.find(bare), std::string::npos);
  const json_node& ue = region["cpus"][0]["units"][0];
  EXPECT_TRUE(ue["bound_min"].is(json_node::kind::null));
  EXPECT_TRUE(ue["paths"][0]["bound"].is(json_node::kind::null));
  EXPECT_TRUE(ue["paths"][0]["bounds"]["latency"].is(json_node::kind::null));
  EXPECT_EQ(ue["paths"][0]["bounds"]["ports"].text, "2.5");
}

// The frame size sums the prologue's stack adjustments; a hostile prologue
// can make it negative, which must not print as a huge unsigned number.
TEST(JsonRegion, FrameFacts) {
  region_fixture x;
  x.f->frame_size = -16;
  json_node frame = x.object()["frame"];
  EXPECT_EQ(frame["size"].text, "-16");
  EXPECT_TRUE(frame["frame_pointer"].flag);
}

TEST(JsonRegion, FailedEstimateAndRegionUnit) {
  region_fixture x;
  x.estimate().status = absl::FailedPreconditionError("no scheduling model for testcpu");
  // Instructions after the loop only: the loop lies outside the region.
  x.ra.insns = {12, 13, 14, 15};
  x.ra.ranges = {{x.f->insns[12].address, x.f->hi}};
  const uint64_t entry[] = {x.f->insns[12].address};
  x.ra.units = make_units(*x.f, x.ra.insns, entry);
  x.ra.cpus[0].estimates.resize(x.ra.units.size());
  x.ra.cpus[0].estimates[0].status = absl::FailedPreconditionError("no scheduling model");
  json_node region = x.object();
  EXPECT_FALSE(region["loops"][0]["in_region"].flag);
  const json_node& u = region["units"][0];
  EXPECT_EQ(u["kind"].str(), "region");
  EXPECT_TRUE(u["loop_lo"].is(json_node::kind::null));
  EXPECT_FALSE(u.has("trips"));
  const json_node& ue = region["cpus"][0]["units"][0];
  EXPECT_FALSE(ue["ok"].flag);
  EXPECT_EQ(ue["error"].str(), "no scheduling model");
  EXPECT_EQ(ue["bound_min"].text, "0");
  EXPECT_EQ(ue["bound_max"].text, "0");
  EXPECT_EQ(ue["growth"]["unknown_units"].size(), 1u);
  EXPECT_EQ(region["insns"].size(), 4u);
  EXPECT_EQ(region["cpus"][0]["sched"].size(), 4u);

  // A walk that did not run says why in "inputs".
  x.f->trips.note = "indirect jumps make the control flow approximate";
  EXPECT_EQ(x.object()["inputs"]["error"].str(), x.f->trips.note);
}

TEST(JsonRegion, ChainsDepsGrowthAndMeasuredCosts) {
  region_fixture x;
  loop_trip& t = x.trip();
  t.kind = trip_kind::scaling;
  t.least.terms = t.most.terms = {{0, {1, 1}}};
  t.per_call_least = t.per_call_most = trip_poly{trip_term{{0}, {1, 1}}};
  path_estimate mem;
  mem.bound = 6;
  mem.limiter = limiter::latency;
  mem.recurrence = {6, {6, 6}, -1, true};
  mem.deps = {{6, 6, 6, true, -1}, {10, 11, 1, false, 0}};
  mem.port_loads = {{"p0", 1.25}};
  path_estimate reg;
  reg.bound = 2;
  reg.recurrence = {1, {10}, 0, true};
  x.estimate().paths = {mem, reg};

  form_table forms;
  x.cpu.forms = &forms;
  form_record record;
  record.plain = measurement{1, 2, 0.5f, 0, {{2, "g1"}, {1, "g2"}}};
  std::vector<sched_info> costs(x.ra.cpus[0].sched.begin(), x.ra.cpus[0].sched.end());
  costs[6].measured.record = &record;
  costs[6].valid = true;
  x.ra.cpus[0].sched = std::move(costs);

  json_node region = x.object();
  const json_node& est = region["cpus"][0];
  const json_node& ue = est["units"][0];
  EXPECT_EQ(ue["bound_min"].text, "2");
  EXPECT_EQ(ue["bound_max"].text, "6");
  const uint64_t a6 = x.f->insns[6].address;
  const json_node& p0 = ue["paths"][0];
  EXPECT_EQ(p0["limiter"].str(), "latency");
  EXPECT_EQ(p0["chain"].size(), 2u);
  EXPECT_EQ(p0["chain"][0].text, std::to_string(a6));
  ASSERT_EQ(p0["memory_chains"].size(), 1u);
  EXPECT_EQ(p0["memory_chains"][0]["cycles"].text, p0["recurrence"].text);
  EXPECT_EQ(p0["deps"][0]["reg"].str(), "memory");
  EXPECT_TRUE(p0["deps"][0]["carried"].flag);
  EXPECT_EQ(p0["deps"][1]["to"].text, std::to_string(x.f->insns[11].address));
  EXPECT_NE(p0["deps"][1]["reg"].str(), "memory");
  EXPECT_EQ(p0["ports"][0]["load"].text, "1.25");
  EXPECT_EQ(ue["paths"][1]["memory_chains"].size(), 0u);  // a register recurrence

  // Growth: n times the smallest and the largest bound.
  const json_node& g = est["growth"];
  ASSERT_EQ(g["least"].size(), 1u);
  EXPECT_EQ(g["least"][0]["leaves"][0].str(), "rdx");
  EXPECT_EQ(g["least"][0]["cycles"].text, "2");
  EXPECT_EQ(g["most"][0]["cycles"].text, "6");
  EXPECT_EQ(g["unknown_units"].size(), 0u);
  EXPECT_EQ(test::key_order_fault(g["rate"], {"per", "label", "least", "most"}), "");
  EXPECT_EQ(g["rate"]["per"].str(), "rdx");
  EXPECT_EQ(g["rate"]["label"].str(), "n");

  // The measured cost and the coverage count; the others stay LLVM's.
  EXPECT_EQ(est["tavlo"]["matched"].text, "1");
  EXPECT_EQ(est["tavlo"]["insns"].text, std::to_string(x.f->insns.size()));
  const json_node& c6 = est["sched"][6];
  EXPECT_EQ(c6["source"].str(), "tavlo");
  EXPECT_EQ(c6["tavlo"]["tp"].text, "0.5");
  EXPECT_EQ(c6["tavlo"]["ports"].str(), "2*g1+1*g2");
  EXPECT_EQ(est["sched"][5]["source"].str(), "llvm");
  EXPECT_FALSE(est["sched"][5].has("tavlo"));

  record.plain.ports.clear();
  EXPECT_EQ(x.object()["cpus"][0]["sched"][6]["tavlo"]["ports"].str(), "");
}

// The measured figures and the reciprocal throughput are 32-bit floats: the
// document, parsed strictly, gives each back as the same float, in no more
// digits than the float needs; the path figures are doubles and read back as
// the same doubles, but for one that holds a float, which has its digits.
TEST(JsonRegion, FloatFieldsRoundTrip) {
  region_fixture x;
  form_table forms;
  x.cpu.forms = &forms;
  form_record record;
  record.plain = measurement{4.24f, 1.17f, 0.33f, 27.04f, {{1, "g1"}}};
  std::vector<sched_info> costs(x.ra.cpus[0].sched.begin(), x.ra.cpus[0].sched.end());
  for (sched_info& c : costs) c.rthroughput = 0.3f;
  costs[6].measured.record = &record;
  costs[6].valid = true;
  costs[6].rthroughput = 4.24f;
  x.ra.cpus[0].sched = std::move(costs);
  path_estimate p;
  p.ports = double(4.24f);
  p.bound = 0.1 + 0.2;
  p.port_loads = {{"p0", 1.0 / 3}};
  x.estimate().paths = {p};

  const json_node est = x.object()["cpus"][0];
  const json_node& c6 = est["sched"][6];
  const std::pair<const json_node*, float> floats[] = {
      {&c6["rthroughput"], 4.24f},       {&c6["tavlo"]["uops"], 4.24f},
      {&c6["tavlo"]["slots"], 1.17f},    {&c6["tavlo"]["tp"], 0.33f},
      {&c6["tavlo"]["div_cycles"], 27.04f}, {&est["sched"][0]["rthroughput"], 0.3f}};
  for (const auto& [node, v] : floats) {
    EXPECT_EQ(std::strtof(node->text.c_str(), nullptr), v) << node->text;
    EXPECT_EQ(node->text, reference_decimal(v));
  }
  EXPECT_EQ(c6["tavlo"]["uops"].text, "4.24");
  EXPECT_EQ(c6["tavlo"]["div_cycles"].text, "27.04");
  const json_node& path = est["units"][0]["paths"][0];
  EXPECT_EQ(path["bounds"]["ports"].text, "4.24");
  EXPECT_EQ(std::strtof(path["bounds"]["ports"].text.c_str(), nullptr), 4.24f);
  const std::pair<const json_node*, double> doubles[] = {
      {&path["bound"], 0.1 + 0.2},
      {&path["ports"][0]["load"], 1.0 / 3}};
  for (const auto& [node, v] : doubles) {
    EXPECT_EQ(std::strtod(node->text.c_str(), nullptr), v) << node->text;
    EXPECT_EQ(node->text, reference_decimal(v));
  }
}

}  // namespace
}  // namespace qelt
