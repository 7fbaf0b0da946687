// The measurement bundle, embedded at build time. QELT_BUNDLE_PATH names the
// file; the build gives an empty bundle (a header with no blocks) when the
// file is missing.
#include <string_view>

#include "binary/machine/bundle.h"

#ifndef QELT_BUNDLE_PATH
#error "QELT_BUNDLE_PATH must name the bundle file"
#endif

asm(".pushsection .rodata.qelt_bundle,\"a\",@progbits\n"
    ".balign 16\n"
    ".hidden qelt_bundle_begin\n"
    ".hidden qelt_bundle_end\n"
    "qelt_bundle_begin:\n"
    ".incbin \"" QELT_BUNDLE_PATH "\"\n"
    "qelt_bundle_end:\n"
    ".byte 0\n"
    ".popsection\n");

extern "C" const char qelt_bundle_begin[];
extern "C" const char qelt_bundle_end[];

namespace qelt {

std::string_view embedded_bundle() {
  return std::string_view(qelt_bundle_begin, size_t(qelt_bundle_end - qelt_bundle_begin));
}

}  // namespace qelt
