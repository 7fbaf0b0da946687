// A memo of answers about the code of one binary, by where the code starts
// (section index, address), that the workers of a run share: each answer
// depends on the code alone, so the first one kept stands.
#pragma once

#include <cstdint>
#include <mutex>
#include <optional>
#include <span>
#include <utility>

#include "absl/container/flat_hash_map.h"

namespace qelt {

using code_key = std::pair<uint32_t, uint64_t>;

template <class Value>
class code_memo {
 public:
  // The answer kept for `key`, if any.
  std::optional<Value> find(code_key key) const {
    std::lock_guard<std::mutex> lock(mu_);
    if (auto it = known_.find(key); it != known_.end()) return it->second;
    return std::nullopt;
  }

  // Some of `keys` has an answer kept.
  bool knows_any(std::span<const code_key> keys) const {
    std::lock_guard<std::mutex> lock(mu_);
    for (const code_key& key : keys)
      if (known_.contains(key)) return true;
    return false;
  }

  // Keeps `value` for `key` unless an answer is kept already.
  void keep(code_key key, const Value& value) {
    std::lock_guard<std::mutex> lock(mu_);
    known_.try_emplace(key, value);
  }

 private:
  mutable std::mutex mu_;
  absl::flat_hash_map<code_key, Value> known_;
};

}  // namespace qelt
