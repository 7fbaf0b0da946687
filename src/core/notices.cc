#include "core/notices.h"

#include <cctype>
#include <cstdint>
#include <mutex>
#include <utility>

#include "absl/container/flat_hash_map.h"
#include "core/fmt.h"

namespace qelt {

namespace {

struct notice {
  std::string path;
  std::string text;  // the first text of its kind
  uint64_t count = 0;
};

struct notice_record {
  std::mutex mutex;
  std::vector<notice> notices;
  // (path, kind) -> index into notices.
  absl::flat_hash_map<std::pair<std::string, std::string>, size_t> by_kind;
};

notice_record& record() {
  static notice_record* r = new notice_record;  // outlives every thread
  return *r;
}

// The text with every run of digits (after a "0x" too) as one "#".
std::string kind_of(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t k = 0; k < text.size();) {
    if (std::isdigit(static_cast<unsigned char>(text[k]))) {
      if (text[k] == '0' && k + 1 < text.size() && (text[k + 1] == 'x' || text[k + 1] == 'X'))
        k += 2;
      while (k < text.size() && std::isxdigit(static_cast<unsigned char>(text[k]))) ++k;
      out += '#';
      continue;
    }
    out += text[k++];
  }
  return out;
}

}  // namespace

void add_notice(std::string_view path, std::string_view text) {
  notice_record& r = record();
  std::pair<std::string, std::string> key{std::string(path), kind_of(text)};
  std::lock_guard<std::mutex> lock(r.mutex);
  auto [it, fresh] = r.by_kind.try_emplace(std::move(key), r.notices.size());
  if (fresh) {
    // A file can make up texts without end; what is kept is bounded.
    if (r.notices.size() >= max_notice_kinds) {
      r.by_kind.erase(it);
      return;
    }
    r.notices.push_back(notice{std::string(path), std::string(text), 0});
  }
  ++r.notices[it->second].count;
}

std::vector<std::string> take_notices() {
  notice_record& r = record();
  std::vector<notice> taken;
  {
    std::lock_guard<std::mutex> lock(r.mutex);
    taken.swap(r.notices);
    r.by_kind.clear();
  }
  std::vector<std::string> lines;
  lines.reserve(taken.size());
  for (const notice& n : taken)
    lines.push_back(n.count > 1 ? qelt::format("{}: {} ({} times)", n.path, n.text, n.count)
                                : qelt::format("{}: {}", n.path, n.text));
  return lines;
}

}  // namespace qelt
