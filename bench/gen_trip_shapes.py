#!/usr/bin/env python3
"""Writes the C or assembly source of one input shape that stresses the trip
walk, each a pattern of generated or unity-built code:

  straight N   one function `straight` of N statements of -O0 straight-line
               code: each statement reads earlier locals, and most write a
               new local of their own (a stack slot each), a field of the
               structure argument or call a function, so the walk meets
               thousands of distinct frame cells and calls between them.
  loops N      one function `loops` of N counting loops in a row (every
               fourth holding a nested one, every fifth a call, every third
               an `if`), each counter a local of its own.
  nest N       one function `deep_nest` of N nested counting loops, each
               counter in its own stack slot (as -O0 code keeps them), as
               assembly: no C compiler nests that deep.

  gen_trip_shapes.py SHAPE N OUT   (OUT ends in .c or .s by the shape)

The C shapes are compiled with clang-22 -O0 -fno-inline by the caller.
"""
import sys


def straight(n, out):
    out.write("struct big { long f[64]; };\n"
              "long sink(long);\n"
              "long straight(struct big *s, long n, long m) {\n"
              "  long v0 = n, v1 = m;\n")
    live = 2
    for k in range(n):
        a, b = (k * 7) % live, (k * 13 + 1) % live
        kind = k % 8
        if kind in (0, 1, 2, 3):
            out.write(f"  long v{live} = v{a} + v{b} * {k % 11 + 1};\n")
            live += 1
        elif kind == 4:
            out.write(f"  s->f[{k % 64}] = v{a} - v{b};\n")
        elif kind == 5:
            out.write(f"  long v{live} = s->f[{(k * 5) % 64}] ^ v{a};\n")
            live += 1
        elif kind == 6:
            out.write(f"  long v{live} = sink(v{a} + {k});\n")
            live += 1
        else:
            out.write(f"  v{a} = v{b} >> {k % 5 + 1};\n")
    out.write(f"  return v{live - 1};\n}}\n")


def loops(n, out):
    out.write("long sink(long);\n"
              "long loops(long *a, long n) {\n"
              "  long s = 0;\n")
    for k in range(n):
        bound = "n" if k % 2 == 0 else f"n + {k % 7}"
        out.write(f"  for (long i{k} = 0; i{k} < {bound}; i{k}++) {{\n"
                  f"    s += a[i{k}] * {k % 5 + 2};\n")
        if k % 4 == 0:
            out.write(f"    for (long j{k} = 0; j{k} < {k % 9 + 2}; j{k}++) s ^= a[j{k}];\n")
        if k % 5 == 0:
            out.write("    s = sink(s);\n")
        if k % 3 == 0:
            out.write(f"    if (s > {k}) s -= i{k};\n")
        out.write("  }\n")
    out.write("  return s;\n}\n")


def nest(n, out):
    out.write("  .text\n  .globl deep_nest\n  .type deep_nest,@function\ndeep_nest:\n"
              f"  pushq %rbp\n  movq %rsp, %rbp\n  subq ${8 * n + 8}, %rsp\n")
    for k in range(1, n + 1):
        out.write(f"  movq $0, -{8 * k}(%rbp)\n.Lh{k}:\n")
    out.write("  addl $1, %eax\n")
    for k in range(n, 0, -1):
        out.write(f"  addq $1, -{8 * k}(%rbp)\n  cmpq %rdi, -{8 * k}(%rbp)\n  jl .Lh{k}\n")
    out.write("  leave\n  ret\n  .size deep_nest, .-deep_nest\n")


def main():
    shapes = {"straight": straight, "loops": loops, "nest": nest}
    if len(sys.argv) != 4 or sys.argv[1] not in shapes:
        sys.exit(__doc__)
    with open(sys.argv[3], "w") as out:
        shapes[sys.argv[1]](int(sys.argv[2]), out)


if __name__ == "__main__":
    main()
