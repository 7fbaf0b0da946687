#include "analysis/trips/residues.h"

#include <gtest/gtest.h>

#include "analysis/trips/form_ops.h"
#include "analysis/trips/forms_testing.h"

namespace qelt {
namespace {

using test::lin;

TEST(JoinWithResidues, HullOfBothRangesOrUnknownWhereItDoesNotFit) {
  walk_ctx ctx;
  sym_input n;
  n.key = n.name = "rdi";
  n.order_class = 1;
  const uint32_t in = add_input(ctx, n);
  const uint32_t r8 = residue_within(ctx, 0, 7), r4 = residue_within(ctx, 0, 3);

  // n + [0, 7] and n + 2 + [0, 3] meet as n + a new residue within [0, 7].
  residue_joins joins;
  const opt_form j = join_with_residues(ctx, lin({{in, 1}, {r8, 1}}), lin({{in, 1}, {r4, 1}}, 2), joins);
  ASSERT_TRUE(j);
  ASSERT_EQ(j->terms.size(), 2u);
  const uint32_t made = j->terms[1].input;
  ASSERT_TRUE(ctx.inputs[made].residue);
  EXPECT_EQ(ctx.inputs[made].residue_lo, 0);
  EXPECT_EQ(ctx.inputs[made].residue_hi, 7);
  // The same pair meeting again shares that residue.
  EXPECT_EQ(join_with_residues(ctx, lin({{in, 1}, {r8, 1}}), lin({{in, 1}, {r4, 1}}, 2), joins), j);

  // 2^62 times [0, 7] does not fit in 64 bits: the join is unknown, where
  // it once divided by the overflow marker's zero denominator.
  const int64_t big = int64_t{1} << 62;
  residue_joins fresh;
  EXPECT_FALSE(join_with_residues(ctx, lin({{in, 1}, {r8, big}}), lin({{in, 1}, {r4, 1}}), fresh));
  EXPECT_FALSE(join_with_residues(ctx, lin({{in, 1}, {r4, 1}}), lin({{in, 1}, {r8, big}}), fresh));
}

}  // namespace
}  // namespace qelt
