# One straight-line function of CHAIN_LENGTH dependent adds: the listing's
# critical mark looks every instruction up in a chain that long.
  .text
  .globl chain
  .type chain,@function
chain:
  .rept CHAIN_LENGTH
  addq %rdi, %rax
  .endr
  ret
  .size chain, .-chain
