#include <cstdio>
int main() { std::puts("qelt"); return 0; }
