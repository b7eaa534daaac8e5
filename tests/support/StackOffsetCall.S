# Calls a cdecl function with the stack deliberately misaligned, as the host may call us: the
# 32-bit Windows ABI promises only 4-byte alignment, while GCC code assumes 16.
#
# int callWithStackOffset(unsigned offset, const void* function, unsigned argCount,
#                         const unsigned* args)
#   offset 0 gives the 16-byte alignment GCC expects at entry; 4, 8 and 12 give the others.
# unsigned stackPointerAtEntry(void)
#   returns ESP as it was on entry, to check the harness itself.

    .text
    .globl _callWithStackOffset
    .def _callWithStackOffset; .scl 2; .type 32; .endef
_callWithStackOffset:
    pushl %ebp
    movl  %esp, %ebp
    pushl %esi
    pushl %edi
    movl  16(%ebp), %ecx
    movl  20(%ebp), %esi
    leal  0(,%ecx,4), %eax
    movl  %esp, %edx
    subl  $64, %edx
    andl  $-16, %edx
    subl  8(%ebp), %edx
    addl  %eax, %edx
    movl  %edx, %esp
1:  testl %ecx, %ecx
    jz    2f
    decl  %ecx
    pushl (%esi,%ecx,4)
    jmp   1b
2:  call  *12(%ebp)
    leal  -8(%ebp), %esp
    popl  %edi
    popl  %esi
    popl  %ebp
    ret

    .globl _stackPointerAtEntry
    .def _stackPointerAtEntry; .scl 2; .type 32; .endef
_stackPointerAtEntry:
    leal  4(%esp), %eax
    ret
