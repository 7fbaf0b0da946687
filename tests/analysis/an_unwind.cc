// A heap pointer kept in a callee-saved register across a call that may
// throw, for the landing pad to delete on unwinding: on the normal path
// nothing reads the copy after the call.
#include <memory>

struct node {
  int v[16];
};
node* make(int);
void consume(node*);

void keep_all(int n) {
  for (int i = 0; i < n; i++) {
    std::unique_ptr<node> p(make(i));
    consume(p.get());
    p.release();
  }
}
