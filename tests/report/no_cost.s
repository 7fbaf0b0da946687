# AVX-512 code for a CPU without AVX-512 (skylake): its instructions have no
# cost data, so the bounds leave them out. A loop whose longest chain runs
# through them alone, and a function of them and a return.
  .intel_syntax noprefix
  .text
  .globl sum512
  .type sum512,@function
sum512:
  vxorpd xmm0, xmm0, xmm0
  xor eax, eax
.Lloop:
  vaddpd zmm0, zmm0, zmmword ptr [rdi + 8*rax]
  vaddpd zmm0, zmm0, zmmword ptr [rdi + 8*rax + 64]
  vaddpd zmm0, zmm0, zmmword ptr [rdi + 8*rax + 128]
  vaddpd zmm0, zmm0, zmmword ptr [rdi + 8*rax + 192]
  add rax, 32
  cmp rax, rsi
  jne .Lloop
  vzeroupper
  ret
  .size sum512, .-sum512

  .globl add512
  .type add512,@function
add512:
  vaddpd zmm0, zmm0, zmm1
  vmulpd zmm0, zmm0, zmm1
  ret
  .size add512, .-add512
