// A classic BPF program run by the kernel for each new connection to the group: it reads
// the source address from the IP header and returns the index of a listener.
#include "relay/policy/address_steering.h"

#include <linux/filter.h>
#include <sys/socket.h>

int SteerByAddress(int listenFd, uint32_t listeners) {
  sock_filter code[] = {
      BPF_STMT(BPF_LD | BPF_B | BPF_ABS, (uint32_t)SKF_NET_OFF),  // the IP version, in the high nibble
      BPF_STMT(BPF_ALU | BPF_RSH | BPF_K, 4),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, 6, 2, 0),
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, (uint32_t)SKF_NET_OFF + 12),  // IPv4: the source address
      BPF_JUMP(BPF_JMP | BPF_JA, 4, 0, 0),
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, (uint32_t)SKF_NET_OFF + 8),  // IPv6: the source's first 64 bits
      BPF_STMT(BPF_MISC | BPF_TAX, 0),
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, (uint32_t)SKF_NET_OFF + 12),
      BPF_STMT(BPF_ALU | BPF_XOR | BPF_X, 0),
      // Neighbouring addresses differ in their low bits: a multiplicative hash spreads them.
      BPF_STMT(BPF_ALU | BPF_MUL | BPF_K, 2654435761u),
      BPF_STMT(BPF_ALU | BPF_RSH | BPF_K, 16),
      BPF_STMT(BPF_ALU | BPF_MOD | BPF_K, listeners),
      BPF_STMT(BPF_RET | BPF_A, 0),
  };
  sock_fprog program = {(unsigned short)(sizeof(code) / sizeof(code[0])), code};
  return setsockopt(listenFd, SOL_SOCKET, SO_ATTACH_REUSEPORT_CBPF, &program, sizeof(program)) == 0;
}
