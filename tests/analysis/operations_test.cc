// Operation ids: the encodings and vector widths of one operation share an
// id, different operations never do.
#include "analysis/compare/operations.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "absl/container/flat_hash_map.h"
#include "llvm/MC/MCInst.h"
#include "llvm/MC/MCInstPrinter.h"
#include "llvm/MC/MCInstrInfo.h"
#include "support/targets.h"

namespace qelt {
namespace {

TEST(OpcodeParts, DropsEncodingMarks) {
  struct row {
    std::string_view name, base, form;
  };
  const row rows[] = {
      {"MOVUPSrm", "MOVUPS", "rm"},       {"VMOVUPSYrm", "VMOVUPS", "rm"},
      {"VMOVUPSZ256rmkz", "VMOVUPS", "rm"}, {"VPADDDZ128rrk_REV", "VPADDD", "rr"},
      {"JCC_1", "JCC", ""},               {"JMP_4", "JMP", ""},
      {"AND64ri8", "AND64", "ri"},        {"AND64ri32_EVEX", "AND64", "ri"},
      {"VADDSSZrr_Int", "VADDSS", "rr"},  {"VPBROADCASTDZrmb", "VPBROADCASTD", "rmb"},
      // No width mark outside VEX and EVEX names.
      {"JRCXZ", "JRCXZ", ""},             {"SETSSBSY", "SETSSBSY", ""},
  };
  for (const row& r : rows) {
    const opcode_parts p = opcode_parts_of(r.name);
    EXPECT_EQ(p.base, r.base) << r.name;
    EXPECT_EQ(p.form, r.form) << r.name;
  }
}

TEST(OperationFamily, ScalarPackedAndMoveDomainsMeet) {
  struct row {
    std::string_view name, family;
  };
  const row rows[] = {
      {"ADDSSrm", "ADD rm"},        {"VADDPSZrm", "ADD rm"},      {"VADDPDYrr", "ADD rr"},
      {"MOVUPSrm", "MOVV rm"},      {"VMOVDQU64Zrm", "MOVV rm"},  {"VMOVSSZmr", "MOVV mr"},
      {"PADDDrr", "PADD rr"},       {"VPADDQZrr", "PADD rr"},     {"PXORrr", "PXOR rr"},
      // General registers keep their widths; scalar instructions stay apart.
      {"ADD64rr", "ADD64 rr"},      {"ADD32rr", "ADD32 rr"},      {"PUSH64r", "PUSH64 r"},
  };
  for (const row& r : rows) EXPECT_EQ(operation_family(r.name), r.family) << r.name;
}

class OperationIds : public ::testing::Test {
 protected:
  void SetUp() override {
    t_ = test::test_target(abi::sysv);
    ASSERT_TRUE(t_);
    ids_ = operation_ids(*t_->mii);
    for (unsigned op = 0; op < t_->mii->getNumOpcodes(); ++op)
      by_name_[std::string(t_->mii->getName(op))] = op;
  }
  uint32_t id(const std::string& name) {
    auto it = by_name_.find(name);
    EXPECT_NE(it, by_name_.end()) << name;
    return it == by_name_.end() ? UINT32_MAX : ids_[it->second];
  }

  const target* t_ = nullptr;
  std::vector<uint32_t> ids_;
  absl::flat_hash_map<std::string, unsigned> by_name_;
};

TEST_F(OperationIds, SameOperationInOtherEncodings) {
  const std::vector<std::vector<std::string>> same = {
      {"MOVUPSrm", "VMOVUPSrm", "VMOVUPSYrm", "VMOVUPSZ256rm", "VMOVUPSZrm"},
      {"PSUBUSWrr", "VPSUBUSWrr", "VPSUBUSWYrr", "VPSUBUSWZ256rr"},
      {"JCC_1", "JCC_4"},
      {"JMP_1", "JMP_4"},
      {"AND64ri8", "AND64ri32"},
      {"AND32ri8", "AND32ri"},
      {"MOVUPSrr", "MOVUPSrr_REV", "VMOVUPSYrr_REV"},
      {"ADDSSrr", "ADDSSrr_Int", "VADDSSrr", "VADDSSZrr_Int"},
      {"PADDDrr", "VPADDDZrrk", "VPADDDZrrkz"},
  };
  for (const auto& group : same)
    for (const std::string& name : group) EXPECT_EQ(id(name), id(group.front())) << name;

  const std::vector<std::pair<std::string, std::string>> differ = {
      {"MOVUPSrm", "MOVUPSmr"},          // load and store
      {"MOVUPSrm", "MOVAPSrm"},          //
      {"ADD32rr", "ADD64rr"},            // general register widths
      {"MOVSX64rr8", "MOVSX64rr32"},     // source widths
      {"PADDDrr", "PADDQrr"},            //
      {"AND64ri8", "AND64rr"},           // immediate and register operand
      {"PADDDrr", "PADDDrm"},            //
      {"VPBROADCASTDrm", "VPBROADCASTQrm"},
  };
  for (const auto& [x, y] : differ) EXPECT_NE(id(x), id(y)) << x << " " << y;
  // AVX-only operations keep their own name and id.
  EXPECT_EQ(opcode_parts_of("VZEROUPPER").base, "VZEROUPPER");
  EXPECT_EQ(id("VFMADD231PSYr"), id("VFMADD231PSr"));
}

// Over the whole table: instructions of one operation print one mnemonic, up
// to the 'v' of VEX and EVEX forms (and mov for movabs).
TEST_F(OperationIds, OneMnemonicPerOperation) {
  absl::flat_hash_map<uint32_t, std::string> mnemonic_of;
  size_t merged = 0;
  for (unsigned op = 0; op < ids_.size(); ++op) {
    llvm::MCInst mi;
    mi.setOpcode(op);
    const auto m = t_->intel_printer->getMnemonic(mi);
    if (!m.first) continue;
    // The mnemonic word; pseudo instructions ("#...") are never decoded.
    std::string text(m.first);
    text = text.substr(0, text.find_first_of(" \t"));
    if (text.empty() || text.starts_with('#')) continue;
    if (text.starts_with('v') && t_->mii->getName(op).starts_with("V")) text.erase(0, 1);
    if (text == "movabs") text = "mov";
    auto [it, fresh] = mnemonic_of.try_emplace(ids_[op], text);
    if (!fresh) {
      ++merged;
      EXPECT_EQ(it->second, text) << t_->mii->getName(op).str();
    }
  }
  // Thousands of encodings and widths fold into their operations.
  EXPECT_GT(merged, 5000u);
}

}  // namespace
}  // namespace qelt
