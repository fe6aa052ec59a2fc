// The fault-injecting proxy's thread: it accepts one program, opens the relay
// side, and moves bytes between the two non-blocking sockets under its script,
// every wait bounded by poll on the sockets, the command pipe and the nearest timer.
#include "tests/support/fault_proxy.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <deque>
#include <vector>

namespace {

constexpr int64_t Forever = INT64_MAX;
constexpr size_t ChunkBytes = 65536;
constexpr size_t MaxPendingBytes = 4 << 20;  // a delayed flow stops reading beyond this

struct FaultChunk {
  std::vector<unsigned char> bytes;
  size_t at = 0;    // bytes of it already passed on
  int64_t due = 0;  // when it may be passed on
};

struct FlowRun {
  FaultFlowScript script;
  int from = ProgramSide;  // FaultSide the flow reads from
  int to = RelaySide;
  std::deque<FaultChunk> pending;
  size_t pendingBytes = 0;
  int64_t read = 0;
  int64_t passed = 0;
  int64_t stallUntil = -1;  // -1 not stalled
  int stallDone = 0;
  int sourceEnded = 0;
  int finished = 0;  // the end of the source was passed on
  // Sealed frames, when the script counts from one: where the next length
  // header starts, its bytes so far, and the start of the frame counted from.
  int64_t nextHeaderAt = -1;
  unsigned char header[4] = {};
  int64_t anchor = -1;
};

// A script's offset or count as a position in the flow; -1 while it is not known yet.
int64_t FlowPosition(const FlowRun* flow, int64_t value) {
  if (value < 0 || flow->script.framesFrom < 0) return value;
  return flow->anchor < 0 ? -1 : flow->anchor + value;
}

// Follows the length headers of the sealed frames in bytes just read, until the frame to count from shows up.
void FindAnchorFrame(FlowRun* flow, const unsigned char* bytes, int64_t at, int64_t count) {
  while (flow->anchor < 0 && flow->nextHeaderAt >= 0 && flow->nextHeaderAt < at + count) {
    int64_t start = flow->nextHeaderAt;
    for (int64_t i = start > at ? start : at; i < start + 4 && i < at + count; i++)
      flow->header[i - start] = bytes[i - at];
    if (start + 4 > at + count) return;
    uint32_t length = (uint32_t)flow->header[0] | (uint32_t)flow->header[1] << 8 |
                      (uint32_t)flow->header[2] << 16 | (uint32_t)flow->header[3] << 24;
    if (length >= flow->script.frameLengthAtLeast && length <= flow->script.frameLengthAtMost)
      flow->anchor = start;
    else
      flow->nextHeaderAt = start + 4 + length + 16;
  }
}

struct ProxyRun {
  int sockets[2] = {-1, -1};  // by FaultSide
  FlowRun flows[2];
  int delayMilliseconds = 0;
  int cut = 0;
  int over = 0;  // a side was ended or failed: both are closed
};

void CloseDescriptor(int* descriptor) {
  if (*descriptor >= 0) close(*descriptor);
  *descriptor = -1;
}

// A close with a zero linger time sends a reset instead of a FIN.
void ResetDescriptor(int* descriptor) {
  if (*descriptor < 0) return;
  linger abort = {1, 0};
  setsockopt(*descriptor, SOL_SOCKET, SO_LINGER, &abort, sizeof(abort));
  CloseDescriptor(descriptor);
}

void SetNonBlocking(int socket) { fcntl(socket, F_SETFL, fcntl(socket, F_GETFL) | O_NONBLOCK); }

int ConnectTarget(uint16_t port) {
  int socket = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (socket < 0) return -1;
  sockaddr_in address = {};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(port);
  if (connect(socket, (sockaddr*)&address, sizeof(address)) != 0) {
    close(socket);
    return -1;
  }
  return socket;
}

void RecordPassed(FaultProxy* proxy, int flow, int64_t count, int64_t now) {
  std::lock_guard<std::mutex> hold(proxy->lock);
  proxy->stats[flow].bytesPassed += count;
  proxy->stats[flow].lastPassedMilliseconds = now;
}

void RecordFault(FaultProxy* proxy, int flow, int64_t at) {
  std::lock_guard<std::mutex> hold(proxy->lock);
  if (proxy->stats[flow].faultMilliseconds < 0) proxy->stats[flow].faultMilliseconds = at;
}

void RecordFault(FaultProxy* proxy, int flow) { RecordFault(proxy, flow, FaultNowMilliseconds()); }

void RecordFlowEnded(FaultProxy* proxy, int flow) {
  std::lock_guard<std::mutex> hold(proxy->lock);
  proxy->stats[flow].ended = 1;
}

// The named side ends as asked; the other side is closed behind it.
void EndRunSide(FaultProxy* proxy, ProxyRun* run, int side, FaultEnd how) {
  // Timed before the sockets go: an end that notices at once must not seem early.
  RecordFault(proxy, FlowToRelay);
  RecordFault(proxy, FlowToProgram);
  if (how == EndReset)
    ResetDescriptor(&run->sockets[side]);
  else
    CloseDescriptor(&run->sockets[side]);
  CloseDescriptor(&run->sockets[1 - side]);
  run->over = 1;
  RecordFlowEnded(proxy, FlowToRelay);
  RecordFlowEnded(proxy, FlowToProgram);
}

int FlowStalled(FlowRun* flow, int64_t now) {
  if (flow->stallUntil < 0) return 0;
  if (now < flow->stallUntil) return 1;
  flow->stallUntil = -1;
  return 0;
}

// The stall or the end that is due once exactly its count of bytes has passed.
void ApplyFlowTriggers(FaultProxy* proxy, ProxyRun* run, FlowRun* flow, int64_t now) {
  const FaultFlowScript& script = flow->script;
  if (run->over) return;
  int64_t stallAfter = FlowPosition(flow, script.stallAfter);
  int64_t endAfter = FlowPosition(flow, script.endAfter);
  if (stallAfter >= 0 && !flow->stallDone && flow->passed >= stallAfter) {
    flow->stallDone = 1;
    flow->stallUntil = script.stallMilliseconds > 0 ? now + script.stallMilliseconds : Forever;
    // Timed from the stall's own start, which its end is counted from.
    RecordFault(proxy, flow->from == ProgramSide ? FlowToRelay : FlowToProgram, now);
  }
  if (script.endHow != EndNone && endAfter >= 0 && flow->passed >= endAfter)
    EndRunSide(proxy, run, script.endSide, script.endHow);
}

// How many bytes may pass before the next stall or end must happen.
int64_t PassableBytes(const FlowRun* flow, int64_t wanted) {
  const FaultFlowScript& script = flow->script;
  int64_t stallAfter = FlowPosition(flow, script.stallAfter);
  int64_t endAfter = FlowPosition(flow, script.endAfter);
  if (stallAfter >= 0 && !flow->stallDone && stallAfter - flow->passed < wanted)
    wanted = stallAfter - flow->passed;
  if (script.endHow != EndNone && endAfter >= 0 && endAfter - flow->passed < wanted)
    wanted = endAfter - flow->passed;
  return wanted;
}

int FlowHoldsBack(ProxyRun* run, FlowRun* flow, int64_t now) {
  return run->cut || run->over || FlowStalled(flow, now);
}

// A failed socket is passed on as a reset of the other side.
void FailRun(FaultProxy* proxy, ProxyRun* run, int failedSide) {
  EndRunSide(proxy, run, 1 - failedSide, EndReset);
}

void ReadFlow(FaultProxy* proxy, ProxyRun* run, FlowRun* flow, int64_t now) {
  FaultChunk chunk;
  chunk.bytes.resize(ChunkBytes);
  ssize_t got = recv(run->sockets[flow->from], chunk.bytes.data(), ChunkBytes, 0);
  if (got < 0 && (errno == EAGAIN || errno == EINTR)) return;
  if (got < 0) return FailRun(proxy, run, flow->from);
  if (got == 0) {
    flow->sourceEnded = 1;
    return;
  }
  chunk.bytes.resize((size_t)got);
  FindAnchorFrame(flow, chunk.bytes.data(), flow->read, got);
  int64_t flip = FlowPosition(flow, flow->script.flipOffset);
  if (flip >= flow->read && flip < flow->read + got)
    chunk.bytes[(size_t)(flip - flow->read)] ^= flow->script.flipMask;
  flow->read += got;
  chunk.due = now + run->delayMilliseconds;
  flow->pendingBytes += (size_t)got;
  flow->pending.push_back(std::move(chunk));
}

// Passes on what is due, as far as the script lets it; 1 when a write would block.
int WriteFlow(FaultProxy* proxy, ProxyRun* run, FlowRun* flow, int64_t now) {
  while (!flow->pending.empty() && !FlowHoldsBack(run, flow, now)) {
    FaultChunk* head = &flow->pending.front();
    if (head->due > now) return 0;
    int64_t count = PassableBytes(flow, (int64_t)(head->bytes.size() - head->at));
    if (count == 0) {
      ApplyFlowTriggers(proxy, run, flow, now);
      continue;
    }
    ssize_t sent = send(run->sockets[flow->to], head->bytes.data() + head->at, (size_t)count, MSG_NOSIGNAL);
    if (sent < 0 && (errno == EAGAIN || errno == EINTR)) return 1;
    if (sent < 0) {
      FailRun(proxy, run, flow->to);
      return 0;
    }
    int flowId = flow->from == ProgramSide ? FlowToRelay : FlowToProgram;
    int64_t flip = FlowPosition(flow, flow->script.flipOffset);
    head->at += (size_t)sent;
    flow->passed += sent;
    flow->pendingBytes -= (size_t)sent;
    RecordPassed(proxy, flowId, sent, now);
    if (flip >= flow->passed - sent && flip < flow->passed) RecordFault(proxy, flowId, now);
    if (head->at == head->bytes.size()) flow->pending.pop_front();
    ApplyFlowTriggers(proxy, run, flow, now);
  }
  return 0;
}

// The source's end goes on only once everything before it has.
void PassFlowEnd(FaultProxy* proxy, ProxyRun* run, FlowRun* flow, int flowId, int64_t now) {
  if (!flow->sourceEnded || flow->finished || !flow->pending.empty() || FlowHoldsBack(run, flow, now)) return;
  shutdown(run->sockets[flow->to], SHUT_WR);
  flow->finished = 1;
  RecordFlowEnded(proxy, flowId);
}

int FlowWantsRead(ProxyRun* run, FlowRun* flow, int64_t now) {
  return !FlowHoldsBack(run, flow, now) && !flow->sourceEnded && flow->pendingBytes < MaxPendingBytes;
}

// Milliseconds until the nearest chunk falls due or stall runs out; -1 for none.
int NextTimerMilliseconds(ProxyRun* run, int64_t now) {
  int64_t next = Forever;
  for (FlowRun& flow : run->flows) {
    if (flow.stallUntil >= 0 && flow.stallUntil != Forever && flow.stallUntil < next) next = flow.stallUntil;
    if (flow.stallUntil < 0 && !flow.pending.empty() && flow.pending.front().due < next)
      next = flow.pending.front().due;
  }
  if (run->cut || next == Forever) return -1;
  return next <= now ? 0 : (int)(next - now);
}

void DrainWakePipe(int pipe) {
  char bytes[64];
  while (read(pipe, bytes, sizeof(bytes)) > 0) {
  }
}

// Takes the test's commands; 0 when the proxy is to stop.
int TakeCommands(FaultProxy* proxy, ProxyRun* run) {
  FaultEnd ends[2];
  {
    std::lock_guard<std::mutex> hold(proxy->lock);
    if (proxy->stopRequested) return 0;
    if (proxy->cutRequested && !run->cut) {
      run->cut = 1;
      for (FaultFlowStats& stats : proxy->stats)
        if (stats.faultMilliseconds < 0) stats.faultMilliseconds = FaultNowMilliseconds();
    }
    ends[0] = proxy->endRequested[0];
    ends[1] = proxy->endRequested[1];
    proxy->endRequested[0] = proxy->endRequested[1] = EndNone;
  }
  for (int side = 0; side < 2; side++)
    if (ends[side] != EndNone && !run->over) EndRunSide(proxy, run, side, ends[side]);
  return 1;
}

void PrepareRun(FaultProxy* proxy, ProxyRun* run) {
  run->delayMilliseconds = proxy->script.delayMilliseconds;
  for (int id = 0; id < 2; id++) {
    run->flows[id].script = proxy->script.flows[id];
    run->flows[id].from = id == FlowToRelay ? ProgramSide : RelaySide;
    run->flows[id].to = id == FlowToRelay ? RelaySide : ProgramSide;
    run->flows[id].nextHeaderAt = proxy->script.flows[id].framesFrom;
  }
  for (int side = 0; side < 2; side++) SetNonBlocking(run->sockets[side]);
  int64_t now = FaultNowMilliseconds();
  for (FlowRun& flow : run->flows) ApplyFlowTriggers(proxy, run, &flow, now);
}

void PollRun(FaultProxy* proxy, ProxyRun* run, int64_t now) {
  pollfd waits[5];
  int count = 0;
  waits[count++] = {proxy->wakePipe[0], POLLIN, 0};
  int readAt[2] = {-1, -1};
  int writeAt[2] = {-1, -1};
  for (int id = 0; id < 2; id++) {
    FlowRun* flow = &run->flows[id];
    if (FlowWantsRead(run, flow, now)) {
      readAt[id] = count;
      waits[count++] = {run->sockets[flow->from], POLLIN, 0};
    }
    if (!flow->pending.empty() && !FlowHoldsBack(run, flow, now) && flow->pending.front().due <= now) {
      writeAt[id] = count;
      waits[count++] = {run->sockets[flow->to], POLLOUT, 0};
    }
  }
  if (poll(waits, (nfds_t)count, NextTimerMilliseconds(run, now)) < 0) return;
  if (waits[0].revents) DrainWakePipe(proxy->wakePipe[0]);
  now = FaultNowMilliseconds();
  for (int id = 0; id < 2 && !run->over; id++) {
    if (readAt[id] >= 0 && waits[readAt[id]].revents) ReadFlow(proxy, run, &run->flows[id], now);
  }
}

void RunConnection(FaultProxy* proxy, ProxyRun* run) {
  PrepareRun(proxy, run);
  while (TakeCommands(proxy, run) && !run->over) {
    int64_t now = FaultNowMilliseconds();
    for (int id = 0; id < 2 && !run->over; id++) {
      WriteFlow(proxy, run, &run->flows[id], now);
      if (!run->over) PassFlowEnd(proxy, run, &run->flows[id], id, now);
    }
    if (run->over || (run->flows[0].finished && run->flows[1].finished)) break;
    PollRun(proxy, run, now);
  }
}

// Waits for the one program; -1 when the proxy was stopped first.
int AcceptProgram(FaultProxy* proxy) {
  for (;;) {
    pollfd waits[2] = {{proxy->listener, POLLIN, 0}, {proxy->wakePipe[0], POLLIN, 0}};
    if (poll(waits, 2, -1) < 0 && errno != EINTR) return -1;
    if (waits[1].revents) {
      DrainWakePipe(proxy->wakePipe[0]);
      std::lock_guard<std::mutex> hold(proxy->lock);
      if (proxy->stopRequested) return -1;
    }
    if (waits[0].revents) {
      int program = accept4(proxy->listener, nullptr, nullptr, SOCK_CLOEXEC);
      if (program >= 0) return program;
    }
  }
}

void RunFaultProxy(FaultProxy* proxy) {
  ProxyRun run;
  run.sockets[ProgramSide] = AcceptProgram(proxy);
  CloseDescriptor(&proxy->listener);
  if (run.sockets[ProgramSide] < 0) return;
  run.sockets[RelaySide] = ConnectTarget(proxy->targetPort);
  if (run.sockets[RelaySide] < 0) {
    ResetDescriptor(&run.sockets[ProgramSide]);
  } else {
    int noDelay = 1;
    for (int socket : run.sockets) setsockopt(socket, IPPROTO_TCP, TCP_NODELAY, &noDelay, sizeof(noDelay));
    {
      std::lock_guard<std::mutex> hold(proxy->lock);
      proxy->connected = 1;
    }
    // A cut proxy stays in here, both connections open and silent, until the test stops it.
    RunConnection(proxy, &run);
  }
  CloseDescriptor(&run.sockets[ProgramSide]);
  CloseDescriptor(&run.sockets[RelaySide]);
  std::lock_guard<std::mutex> hold(proxy->lock);
  proxy->finished = 1;
}

void WakeFaultProxy(FaultProxy* proxy) {
  char byte = 1;
  if (write(proxy->wakePipe[1], &byte, 1) < 0) {
    // The pipe is full, so the proxy is awake already.
  }
}

}  // namespace

int64_t FaultNowMilliseconds() {
  timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  return (int64_t)now.tv_sec * 1000 + now.tv_nsec / 1000000;
}

int StartFaultProxy(FaultProxy* proxy, uint16_t targetPort, const FaultScript& script) {
  proxy->targetPort = targetPort;
  proxy->script = script;
  proxy->listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (proxy->listener < 0) return 0;
  sockaddr_in address = {};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t size = sizeof(address);
  if (bind(proxy->listener, (sockaddr*)&address, sizeof(address)) != 0 || listen(proxy->listener, 4) != 0 ||
      getsockname(proxy->listener, (sockaddr*)&address, &size) != 0 ||
      pipe2(proxy->wakePipe, O_CLOEXEC | O_NONBLOCK) != 0) {
    CloseDescriptor(&proxy->listener);
    return 0;
  }
  proxy->port = ntohs(address.sin_port);
  proxy->worker = std::thread(RunFaultProxy, proxy);
  return 1;
}

void CutFaultProxy(FaultProxy* proxy) {
  {
    std::lock_guard<std::mutex> hold(proxy->lock);
    proxy->cutRequested = 1;
  }
  WakeFaultProxy(proxy);
}

void EndFaultSide(FaultProxy* proxy, FaultSide side, FaultEnd how) {
  {
    std::lock_guard<std::mutex> hold(proxy->lock);
    proxy->endRequested[side] = how;
  }
  WakeFaultProxy(proxy);
}

FaultFlowStats ReadFaultFlowStats(FaultProxy* proxy, FaultFlowId flow) {
  std::lock_guard<std::mutex> hold(proxy->lock);
  return proxy->stats[flow];
}

int FaultProxyConnected(FaultProxy* proxy) {
  std::lock_guard<std::mutex> hold(proxy->lock);
  return proxy->connected;
}

void StopFaultProxy(FaultProxy* proxy) {
  if (proxy->worker.joinable()) {
    {
      std::lock_guard<std::mutex> hold(proxy->lock);
      proxy->stopRequested = 1;
    }
    WakeFaultProxy(proxy);
    proxy->worker.join();
  }
  CloseDescriptor(&proxy->listener);
  CloseDescriptor(&proxy->wakePipe[0]);
  CloseDescriptor(&proxy->wakePipe[1]);
}
