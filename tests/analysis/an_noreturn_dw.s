# A loop whose failure call is laid out before the loop's head: if the call
# fell through, the failure block would run back into the loop. Linked with
# the callees of an_noreturn_dw.c, whose DWARF says which one never returns;
# called directly in the executable, through the PLT in the shared library.
	.intel_syntax noprefix
	.text

	.globl _start
	.type _start,@function
_start:
	ret
	.size _start, .-_start

	.globl nrd_loop_fatal
	.type nrd_loop_fatal,@function
nrd_loop_fatal:
	xor eax, eax
	jmp .Lnrd_fatal_head
.Lnrd_fatal_fail:
	call nrd_fatal@PLT
.Lnrd_fatal_head:
	mov ecx, dword ptr [rdi]
	test ecx, ecx
	js .Lnrd_fatal_fail
	add eax, ecx
	add rdi, 4
	dec esi
	jne .Lnrd_fatal_head
	ret
	.size nrd_loop_fatal, .-nrd_loop_fatal

	.globl nrd_loop_report
	.type nrd_loop_report,@function
nrd_loop_report:
	xor eax, eax
	jmp .Lnrd_report_head
.Lnrd_report_fail:
	call nrd_report@PLT
.Lnrd_report_head:
	mov ecx, dword ptr [rdi]
	test ecx, ecx
	js .Lnrd_report_fail
	add eax, ecx
	add rdi, 4
	dec esi
	jne .Lnrd_report_head
	ret
	.size nrd_loop_report, .-nrd_loop_report
