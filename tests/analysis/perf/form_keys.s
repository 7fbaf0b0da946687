# One instruction of each shape that form keys must spell: legacy, VEX and
# EVEX encodings, masks, zeroing and broadcasts, LEA address forms, string
# instructions, shifts by 1 and by cl, segment registers, immediates of each
# encoded width, branches and prefixes.
.intel_syntax noprefix
.text
.globl keys
.type keys,@function
keys:
  xor eax, eax
  add eax, 0x1000
  add eax, 1
  and rax, -8
  mov eax, 0x1000
  movabs rax, 0x123456789
  movabs al, byte ptr [0x1234567890]
  movabs qword ptr [0x1234567890], rax
  mov r8d, r9d
  mov sil, dl
  mov al, ah
  mov r10w, r11w
  mov r11b, 7
  imul ecx, edx, 0x1000
  test eax, 0x100
  shl eax
  shl eax, cl
  sar rdx, 3
  cdq
  lock add dword ptr [rdi], eax
  mov eax, es
  push fs
  rep stosb
  stosq
  movsb
  rep movsq
  repne scasb
  cmpsb
  repe cmpsb
  movsd
  movsd xmm0, xmm1
  lodsw
  outsd
  cmpxchg qword ptr [rdi], rcx
  lea rax, [rbx + 4*rcx + 8]
  lea rax, [rip + 0x1234]
  lea rax, [4*rcx]
  lea rax, [rbx]
  lea rax, [rbx + rcx]
  lea rax, [rbx + 0x400]
  lea eax, [rdi - 1]
  vpxor xmm1, xmm2, xmm2
  vaddps ymm0, ymm1, ymmword ptr [rsi + 8*rdx]
  vaddpd zmm1 {k1} {z}, zmm2, qword ptr [rax]{1to8}
  vmovups zmmword ptr [rax] {k1}, zmm0
  vaddps zmm0, zmm1, zmm2, {rn-sae}
  vcmpltps k1 {k2}, zmm1, zmm2
  vcmpneq_oqpd ymm0, ymm1, ymm2
  cmpps xmm0, xmm1, 3
  vpcmpltd k1 {k2}, zmm1, zmm2
  kmovw k1, k2
  {vex} vpdpbusd xmm0, xmm1, xmm2
  movq mm0, mm1
  # addr32 push rax, addr32 push rsi: the prefix word leaves the register in
  # the key's text, so no two registers share the key
  .byte 0x67, 0x50
  .byte 0x67, 0x56
.Lnear:
  jne .Lnear
  jne .Lfar
  call keys
  jmp rax
  ret
  .fill 200, 1, 0x90
.Lfar:
  ret
.size keys, .-keys
