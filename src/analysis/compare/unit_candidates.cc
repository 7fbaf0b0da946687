#include "analysis/compare/unit_candidates.h"

#include <string_view>
#include <utility>

namespace qelt {

namespace {

bool grows_key(std::string_view key) { return key.starts_with("grows"); }

// Two units whose head sources lie in different files (source_file_key), or
// in one file more than max_head_line_distance lines apart, are not the same
// code; a unit without a head source is close to any.
bool heads_close(const std::optional<unit_source>& a, const std::optional<unit_source>& b) {
  if (!a || !b) return true;
  if (source_file_key(a->file) != source_file_key(b->file)) return false;
  const uint32_t gap = a->line > b->line ? a->line - b->line : b->line - a->line;
  return gap <= max_head_line_distance;
}

}  // namespace

bool same_rank(const pair_candidate& x, const pair_candidate& y) {
  return x.exact == y.exact && x.sites_alike == y.sites_alike &&
         x.counts_alike == y.counts_alike && x.roles_alike == y.roles_alike &&
         x.keys_alike == y.keys_alike && x.similarity == y.similarity &&
         x.site_distance == y.site_distance && x.overlap == y.overlap;
}

uint8_t role_likeness(const unit_desc& a, const unit_desc& b) {
  // Roles are those among the loops of a place; without one, none differ.
  if (!a.place || !b.place) return 7;
  return static_cast<uint8_t>(4 * (a.remainder == b.remainder) + 2 * (a.vector == b.vector) +
                              (a.place_main == b.place_main));
}

bool unit_candidate_before(const pair_candidate& x, const pair_candidate& y) {
  if (x.exact != y.exact) return x.exact;
  if (x.sites_alike != y.sites_alike) return x.sites_alike;
  if (x.counts_alike != y.counts_alike) return x.counts_alike > y.counts_alike;
  if (x.roles_alike != y.roles_alike) return x.roles_alike > y.roles_alike;
  if (x.keys_alike != y.keys_alike) return x.keys_alike;
  if (x.similarity != y.similarity) return x.similarity > y.similarity;
  if (x.site_distance != y.site_distance) return x.site_distance < y.site_distance;
  if (x.overlap != y.overlap) return x.overlap > y.overlap;
  return std::pair(x.a, x.b) < std::pair(y.a, y.b);
}

place_match places_of(const unit_desc& x, const unit_desc& y) {
  if (x.place && y.place) return compare_places(*x.place, *y.place);
  place_match m;
  m.agree = heads_close(x.head_source, y.head_source);
  m.same_head = x.head_source && y.head_source && m.agree &&
                 x.head_source->line == y.head_source->line;
  return m;
}

std::optional<pair_candidate> unit_candidate(std::span<const unit_desc> a,
                                             std::span<const unit_desc> b, uint64_t i,
                                             uint64_t j) {
  const unit_desc& x = a[i];
  const unit_desc& y = b[j];
  const bool keys_alike = x.key == y.key;
  const bool regions = x.key == "region" || y.key == "region";
  if (regions && !keys_alike) return std::nullopt;
  // A region has one region unit, which has no wrong partner to take; its
  // head is the function's entry, which moves with the function.
  place_match m;
  if (!regions) {
    m = places_of(x, y);
    if (!m.agree || (!keys_alike && !(x.place && y.place))) return std::nullopt;
  }
  // Copies of one inlined loop: the k-th of one side is the k-th of the
  // other when both have as many (whatever lines moved), else the one at the
  // same call sites.
  const bool sites = !x.place || !y.place ||
                     (x.place->frames.size() == y.place->frames.size() &&
                      (x.site_count == y.site_count ? x.site_rank == y.site_rank : m.same_sites));
  const bool exact = m.same_head;
  const double s = mix_similarity(x.histogram, y.histogram);
  // Scaling loops with the same inputs, and loops of one key at the same
  // source place (a scalar loop and its vector form), pair whatever their
  // mix.
  if (!(s > min_similarity) && !(keys_alike && (grows_key(x.key) || (exact && sites))))
    return std::nullopt;
  pair_candidate c;
  c.exact = exact;
  c.similarity = s;
  c.a = i;
  c.b = j;
  c.counts_alike = x.exact_count != y.exact_count ? 0 : x.exact_count ? 2 : 1;
  c.roles_alike = role_likeness(x, y);
  c.keys_alike = keys_alike;
  c.overlap = opcode_similarity(x.histogram, y.histogram);
  c.sites_alike = sites;
  c.site_distance = m.site_distance;
  return c;
}

}  // namespace qelt
