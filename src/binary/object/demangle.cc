#include "binary/object/demangle.h"

#include <pthread.h>

#include <algorithm>
#include <cstdlib>
#include <new>
#include <utility>
#include <vector>

#include "llvm/Demangle/Demangle.h"
#include "llvm/Demangle/ItaniumDemangle.h"

namespace qelt {

namespace {

namespace idm = llvm::itanium_demangle;

// Names up to this length are demangled on the calling thread: even at the
// deepest nesting they need well under a megabyte of stack.
constexpr std::size_t direct_length = demangle_direct_length;
// Stack given to a longer name: its nesting depth is bounded by its length,
// and LLVM's demanglers take under 200 bytes per level; the rest is margin
// for instrumented builds.
constexpr std::size_t stack_per_char = 2048;
constexpr std::size_t stack_base = std::size_t{1} << 20;
// Print calls allowed for one name: nodes that print nothing must not let a
// crafted name spin either.
constexpr std::size_t print_steps_cap = std::size_t{1} << 20;

// The parser's node storage: a bump allocator whose blocks come from
// operator new, so running out of memory is reported like anywhere else.
class node_arena {
 public:
  node_arena() = default;
  node_arena(const node_arena&) = delete;
  node_arena& operator=(const node_arena&) = delete;
  ~node_arena() { reset(); }

  void reset() {
    for (void* b : blocks_) ::operator delete(b, std::align_val_t{16});
    blocks_.clear();
    next_ = nullptr;
    left_ = 0;
  }

  void* allocate(std::size_t n) {
    n = (n + 15) & ~std::size_t{15};
    if (n > left_) {
      std::size_t size = std::max<std::size_t>(n, 16384);
      next_ = static_cast<char*>(::operator new(size, std::align_val_t{16}));
      blocks_.push_back(next_);
      left_ = size;
    }
    void* out = next_;
    next_ += n;
    left_ -= n;
    return out;
  }

  template <class T, class... Args>
  T* makeNode(Args&&... args) {
    return new (allocate(sizeof(T))) T(std::forward<Args>(args)...);
  }

  void* allocateNodeArray(std::size_t n) { return allocate(sizeof(idm::Node*) * n); }

 private:
  std::vector<void*> blocks_;
  char* next_ = nullptr;
  std::size_t left_ = 0;
};

using parser = idm::ManglingParser<node_arena>;

// An output buffer that stops descending into the tree once its text passes
// the cap (or the print steps run out); what was printed is then discarded.
class capped_buffer final : public idm::OutputBuffer {
 public:
  capped_buffer() = default;
  ~capped_buffer() override { std::free(getBuffer()); }

  void printLeft(const idm::Node& n) override {
    if (admit()) OutputBuffer::printLeft(n);
  }
  void printRight(const idm::Node& n) override {
    if (admit()) OutputBuffer::printRight(n);
  }

  bool over() const { return over_ || getCurrentPosition() > demangle_output_cap; }
  std::string text() const { return std::string(static_cast<std::string_view>(*this)); }

 private:
  bool admit() {
    if (over_) return false;
    if (getCurrentPosition() > demangle_output_cap || ++steps_ > print_steps_cap) {
      over_ = true;
      return false;
    }
    return true;
  }

  bool over_ = false;
  std::size_t steps_ = 0;
};

// Prints `n` whole; nullopt when the text passes the cap.
std::optional<std::string> print_node(const idm::Node& n) {
  capped_buffer ob;
  n.print(ob);
  if (ob.over()) return std::nullopt;
  return ob.text();
}

// Outcome of one demangling scheme.
enum class outcome { not_mangled, done, too_large };

struct attempt {
  outcome result = outcome::not_mangled;
  std::string text;
};

bool is_itanium(std::string_view s) {
  const std::size_t pos = s.find_first_not_of('_');
  return pos > 0 && pos <= 4 && s[pos] == 'Z';
}

attempt itanium(std::string_view name) {
  parser p(name.data(), name.data() + name.size());
  const idm::Node* ast = p.parse(/*ParseParams=*/true);
  if (ast == nullptr) return {};
  std::optional<std::string> text = print_node(*ast);
  if (!text) return {outcome::too_large, {}};
  return {outcome::done, *std::move(text)};
}

// Takes a text that one of LLVM's demanglers allocated with malloc; the
// other schemes print without a cap, so only their result is checked.
attempt taken(char* text) {
  if (text == nullptr) return {};
  attempt out{outcome::done, text};
  std::free(text);
  if (out.text.size() > demangle_output_cap) return {outcome::too_large, {}};
  return out;
}

// The schemes llvm::nonMicrosoftDemangle tries, in its order.
attempt non_microsoft(std::string_view name, bool leading_dot) {
  std::string prefix;
  if (leading_dot && !name.empty() && name[0] == '.') {
    name.remove_prefix(1);
    prefix = ".";
  }
  attempt a;
  if (is_itanium(name))
    a = itanium(name);
  else if (name.starts_with("_R"))
    a = taken(llvm::rustDemangle(name));
  else if (name.starts_with("_D"))
    a = taken(llvm::dlangDemangle(name));
  if (a.result == outcome::done) {
    a.text.insert(0, prefix);
    if (a.text.size() > demangle_output_cap) return {outcome::too_large, {}};
  }
  return a;
}

// The order of llvm::demangle; a name that is too large in any scheme stays
// mangled.
std::string demangle_here(std::string_view name) {
  attempt a = non_microsoft(name, /*leading_dot=*/true);
  if (a.result == outcome::not_mangled && name.starts_with('_'))
    a = non_microsoft(name.substr(1), /*leading_dot=*/false);
  if (a.result == outcome::not_mangled) a = taken(llvm::microsoftDemangle(name, nullptr, nullptr));
  return a.result == outcome::done ? std::move(a.text) : std::string(name);
}

// The parts as ItaniumPartialDemangler's getFunctionBaseName,
// getFunctionDeclContextName and getFunctionReturnType print them.
std::optional<function_parts> parts_here(std::string_view name) {
  parser p(name.data(), name.data() + name.size());
  const idm::Node* root = p.parse(/*ParseParams=*/true);
  if (root == nullptr || root->getKind() != idm::Node::KFunctionEncoding) return std::nullopt;
  const auto* encoding = static_cast<const idm::FunctionEncoding*>(root);
  function_parts out;

  const idm::Node* base = encoding->getName();
  for (bool more = true; more;) {
    switch (base->getKind()) {
      case idm::Node::KAbiTagAttr: base = static_cast<const idm::AbiTagAttr*>(base)->Base; break;
      case idm::Node::KModuleEntity: base = static_cast<const idm::ModuleEntity*>(base)->Name; break;
      case idm::Node::KNestedName: base = static_cast<const idm::NestedName*>(base)->Name; break;
      case idm::Node::KLocalName: base = static_cast<const idm::LocalName*>(base)->Entity; break;
      case idm::Node::KNameWithTemplateArgs:
        base = static_cast<const idm::NameWithTemplateArgs*>(base)->Name;
        break;
      default: more = false; break;
    }
  }
  std::optional<std::string> base_text = print_node(*base);
  if (!base_text) return std::nullopt;
  out.base = *std::move(base_text);

  {
    capped_buffer ob;
    const idm::Node* scope = encoding->getName();
    for (;;) {
      while (scope->getKind() == idm::Node::KAbiTagAttr ||
             scope->getKind() == idm::Node::KNameWithTemplateArgs) {
        scope = scope->getKind() == idm::Node::KAbiTagAttr
                    ? static_cast<const idm::AbiTagAttr*>(scope)->Base
                    : static_cast<const idm::NameWithTemplateArgs*>(scope)->Name;
      }
      if (scope->getKind() == idm::Node::KModuleEntity)
        scope = static_cast<const idm::ModuleEntity*>(scope)->Name;
      if (scope->getKind() == idm::Node::KNestedName) {
        static_cast<const idm::NestedName*>(scope)->Qual->print(ob);
      } else if (scope->getKind() == idm::Node::KLocalName) {
        const auto* local = static_cast<const idm::LocalName*>(scope);
        local->Encoding->print(ob);
        ob += "::";
        scope = local->Entity;
        continue;
      }
      break;
    }
    if (ob.over()) return std::nullopt;
    out.scope = ob.text();
  }

  if (const idm::Node* ret = encoding->getReturnType()) {
    std::optional<std::string> text = print_node(*ret);
    if (!text) return std::nullopt;
    out.return_type = *std::move(text);
  }
  return out;
}

template <class Fn>
struct stack_job {
  Fn* fn;
  std::optional<decltype((*fn)())> result;
};

template <class Fn>
void* run_job(void* arg) {
  auto* job = static_cast<stack_job<Fn>*>(arg);
  try {
    job->result = (*job->fn)();
  } catch (...) {
    // Leaves no result: the name stays mangled.
  }
  return nullptr;
}

// Runs fn for a name of `length` characters where the stack suffices for
// it: on the calling thread for short names, else on a thread of its own
// with a stack sized by the length. nullopt when no such thread can start.
template <class Fn>
std::optional<decltype(std::declval<Fn&>()())> with_stack_for(std::size_t length, Fn fn) {
  if (length <= direct_length) return fn();
  stack_job<Fn> job{&fn, std::nullopt};
  pthread_attr_t attr;
  if (pthread_attr_init(&attr) != 0) return std::nullopt;
  pthread_attr_setstacksize(&attr, stack_base + stack_per_char * length);
  pthread_t thread;
  int rc = pthread_create(&thread, &attr, &run_job<Fn>, &job);
  pthread_attr_destroy(&attr);
  if (rc != 0) return std::nullopt;
  pthread_join(thread, nullptr);
  return std::move(job.result);
}

}  // namespace

std::string demangle_bounded(std::string_view name) {
  if (name.size() > demangle_input_cap) return std::string(name);
  std::optional<std::string> text = with_stack_for(name.size(), [&] { return demangle_here(name); });
  return text ? *std::move(text) : std::string(name);
}

std::optional<function_parts> itanium_function_parts(std::string_view name) {
  if (name.size() > demangle_input_cap) return std::nullopt;
  std::optional<std::optional<function_parts>> parts =
      with_stack_for(name.size(), [&] { return parts_here(name); });
  return parts ? *std::move(parts) : std::nullopt;
}

}  // namespace qelt
