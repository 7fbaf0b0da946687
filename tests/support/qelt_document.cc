#include "support/qelt_document.h"

#include <optional>

#include <gtest/gtest.h>

#include "llvm/Support/Error.h"
#include "llvm/Support/JSON.h"
#include "support/run.h"

namespace qelt::test {

json_node qelt_document(const std::vector<std::string>& args, int status) {
  const run_result r = run_qelt(args);
  EXPECT_EQ(r.status, status) << r.err;
  EXPECT_TRUE(r.out.starts_with("{\n \"qelt\": 1,\n")) << r.out.substr(0, 80);
  EXPECT_TRUE(r.out.ends_with("}\n"));
  llvm::Expected<llvm::json::Value> llvm_doc = llvm::json::parse(r.out);
  EXPECT_TRUE(static_cast<bool>(llvm_doc)) << llvm::toString(llvm_doc.takeError());
  std::string error;
  std::optional<json_node> doc = parse_json_strict(r.out, &error);
  EXPECT_TRUE(doc.has_value()) << error;
  return doc ? *doc : json_node{};
}

}  // namespace qelt::test
