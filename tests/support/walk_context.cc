#include "support/walk_context.h"

#include <utility>

#include "binary/decode/func.h"
#include "binary/machine/target.h"

namespace qelt::test {

sym_input named_input(std::string key, int32_t order_class, int32_t order_pos) {
  sym_input in;
  in.name = key;
  in.key = std::move(key);
  in.order_class = order_class;
  in.order_pos = order_pos;
  return in;
}

sym_input loop_input(uint32_t loop, int32_t order_pos) {
  sym_input in;
  in.order_class = 2;
  in.order_pos = order_pos;
  in.loop = loop;
  in.per_iteration = true;
  return in;
}

walk_ctx walk_context(const target* t, func* f, std::initializer_list<sym_input> inputs) {
  walk_ctx ctx;
  ctx.func = f;
  ctx.target = t;
  ctx.reg_model = t ? &t->regs : nullptr;
  ctx.trips = f ? &f->trips : nullptr;
  for (const sym_input& in : inputs) add_input(ctx, in);
  return ctx;
}

}  // namespace qelt::test
