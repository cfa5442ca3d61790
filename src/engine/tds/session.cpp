/*
 * Serves one TDS connection. Session::Run does the PRELOGIN and LOGIN7 handshake on the calling
 * thread and then becomes the reader. It takes whole messages from MessageReader and queues them
 * for a worker thread. The worker parses each message and runs it on the engine Connection,
 * writing tokens through a TokenSink into a Response, which cuts them into packets. An attention
 * is acted on by the reader at once, by setting cancelled and calling Connection::Cancel, and
 * acknowledged later by the worker in queue order. End of input, a protocol error or a failed
 * stream sets closing, and Run joins the worker before returning.
 */
#include "engine/tds/session.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <thread>

#include "engine/tds/requests.h"
#include "engine/tds/tokens.h"
#include "engine/tds/values.h"
#include "engine/tds/wire.h"

namespace tillbase::engine::tds {
namespace {

constexpr uint32_t kServerVersion = 0x10000000;  // 16.0.0
constexpr const char* kProgramName = "Tillbase Engine";
// What one request may grow to; larger ones end the connection.
constexpr size_t kMaxMessage = 64u << 20;
constexpr uint32_t kDefaultPacketSize = 4096;

// One message: the type of its packets and their bodies joined together.
struct Packet {
  uint8_t type = 0;
  std::string payload;
};

// Whole messages from the stream, packet by packet.
class MessageReader {
 public:
  explicit MessageReader(Stream& stream) : stream_(stream) {}

  // The next message; empty when the client closed between messages.
  std::optional<Packet> Next() {
    // Packets are appended until one carries the end-of-message bit. Only an end of input before a
    // message's first header is a clean end; an end anywhere else throws.
    Packet message;
    bool started = false;
    for (;;) {
      char header[kHeaderSize];
      if (!ReadExactly(header, kHeaderSize, !started)) return std::nullopt;
      const uint8_t type = static_cast<uint8_t>(header[0]);
      const uint8_t status = static_cast<uint8_t>(header[1]);
      // The big-endian length counts the header as well, so the body is length minus kHeaderSize,
      // and a length below kHeaderSize is rejected.
      const size_t length = (static_cast<size_t>(static_cast<uint8_t>(header[2])) << 8) |
                            static_cast<uint8_t>(header[3]);
      if (length < kHeaderSize) throw ProtocolError("A packet has a bad length.");
      // Every packet of one message must have the same type.
      if (started && type != message.type) throw ProtocolError("A message mixes packet types.");
      message.type = type;
      started = true;
      const size_t body = length - kHeaderSize;
      // The cap is checked before resizing, so a run of packets cannot grow the buffer past
      // kMaxMessage.
      if (message.payload.size() + body > kMaxMessage)
        throw ProtocolError("A request is too large.");
      const size_t at = message.payload.size();
      message.payload.resize(at + body);
      if (body > 0 && !ReadExactly(message.payload.data() + at, body, false)) {
        throw ProtocolError("The connection ended inside a packet.");
      }
      // With the ignore bit set, everything gathered so far is dropped and reading starts over. If
      // that packet also ended the message, the loop waits for a whole new message.
      if (status & kStatusIgnore) {
        // The client gave up on the message it was sending.
        message.payload.clear();
        started = false;
        if (status & kStatusEndOfMessage) continue;
      }
      if (status & kStatusEndOfMessage) return message;
    }
  }

 private:
  // Loops over short reads. eof_ok allows a zero-byte read only before the first byte, which is
  // how a close between messages is told apart from a cut-off packet.
  bool ReadExactly(char* out, size_t n, bool eof_ok) {
    size_t got = 0;
    while (got < n) {
      const size_t r = stream_.ReadSome(out + got, n - got);
      if (r == 0) {
        if (got == 0 && eof_ok) return false;
        throw ProtocolError("The connection ended inside a packet.");
      }
      got += r;
    }
    return true;
  }

  Stream& stream_;
};

// A response message, sent in packets of the negotiated size as it grows.
class Response {
 public:
  Response(Stream& stream, uint32_t packet_size) : stream_(stream), packet_size_(packet_size) {}

  Writer& w() { return w_; }
  void set_packet_size(uint32_t size) { packet_size_ = size; }
  void set_spid(uint16_t spid) { spid_ = spid; }

  // Sends what fills whole packets; the rest waits for more tokens.
  void Flow() {
    const size_t body = packet_size_ - kHeaderSize;
    // With a body size of B, nothing is sent until 4B bytes are buffered. Then whole bodies go out
    // while more than B bytes remain: at exactly 4B, three packets are sent and B bytes stay. At
    // least one body is always left for End, which sends it with the end-of-message bit.
    if (w_.size() < body * 4) return;
    size_t at = 0;
    while (w_.size() - at > body) {
      Send(std::string_view(w_.buffer()).substr(at, body), false);
      at += body;
    }
    w_.buffer().erase(0, at);
  }

  // Sends the rest and ends the message.
  void End() {
    const size_t body = packet_size_ - kHeaderSize;
    std::string_view all(w_.buffer());
    size_t at = 0;
    // The do/while sends at least one packet, so an empty buffer still yields a header-only packet
    // that ends the message.
    do {
      const size_t n = std::min(body, all.size() - at);
      Send(all.substr(at, n), at + n == all.size());
      at += n;
    } while (at < all.size());
    w_.buffer().clear();
  }

 private:
  void Send(std::string_view body, bool last) {
    std::string packet;
    packet.reserve(kHeaderSize + body.size());
    const size_t length = kHeaderSize + body.size();
    packet.push_back(static_cast<char>(kTabularResult));
    // Header: type, status, big-endian length, big-endian spid, packet id, and a zero byte.
    // packet_id_ is never reset between messages and wraps at 256 as a uint8_t.
    packet.push_back(static_cast<char>(last ? kStatusEndOfMessage : 0));
    packet.push_back(static_cast<char>(length >> 8));
    packet.push_back(static_cast<char>(length & 0xFF));
    packet.push_back(static_cast<char>(spid_ >> 8));
    packet.push_back(static_cast<char>(spid_ & 0xFF));
    packet.push_back(static_cast<char>(packet_id_++));
    packet.push_back(0);
    packet.append(body);
    stream_.WriteAll(packet);
  }

  Stream& stream_;
  uint32_t packet_size_;
  uint16_t spid_ = 0;
  uint8_t packet_id_ = 1;
  Writer w_;
};

// Writes what the engine produces as tokens: result sets, counts and
// messages, each statement closed by DONE (DONEINPROC inside an RPC call).
class TokenSink : public ResultSink {
 public:
  // A statement's DONE is held in pending_ instead of being written at once. That way a row count
  // arriving after EndResultSet can be merged into it, and FinishLast can turn the last one into
  // the response's final DONE.
  TokenSink(Response& response, const Collation& collation, uint32_t tds_version,
            const std::string& server_name, const std::atomic<bool>& cancelled, bool in_proc)
      : response_(response),
        collation_(collation),
        tds_version_(tds_version),
        server_name_(server_name),
        cancelled_(cancelled),
        done_token_(in_proc ? kTokenDoneInProc : kTokenDone) {}

  void BeginResultSet(const std::vector<Column>& columns) override {
    FlushPending();
    types_.clear();
    // types_ is rebuilt even for an empty column list. With no columns, no metadata is written and
    // Row drops the rows.
    for (const Column& c : columns) types_.push_back(WireTypeOf(c.type, tds_version_));
    if (columns.empty()) {
      in_set_ = false;
      return;
    }
    WriteColMetadata(response_.w(), columns, types_, collation_);
    in_set_ = true;
    rows_ = 0;
  }

  bool Row(std::vector<Value>&& row) override {
    // Returns false once an attention has set cancelled, and no further rows are written.
    if (cancelled_.load(std::memory_order_relaxed)) return false;
    if (!in_set_) return true;
    WriteRow(response_.w(), row, types_, collation_);
    ++rows_;
    // Flow runs after each row, so a large result leaves in packets as it grows instead of all at
    // once.
    response_.Flow();
    return true;
  }

  void EndResultSet() override {
    if (!in_set_) return;
    in_set_ = false;
    // A pending SELECT DONE with the row count but without the count flag, which RowCount may add.
    pending_ = Pending{0, kCmdSelect, rows_, true};
  }

  void RowCount(int64_t count) override {
    // A SELECT of 3 rows followed by RowCount(3) merges into one DONE with count 3 and kDoneCount.
    // A second RowCount, or one that does not follow a set, first flushes the pending DONE and
    // starts its own.
    if (pending_ && pending_->from_set && !(pending_->status & kDoneCount)) {
      pending_->status |= kDoneCount;
      pending_->count = static_cast<uint64_t>(count);
      pending_->from_set = false;
      return;
    }
    FlushPending();
    pending_ = Pending{kDoneCount, kCmdOther, static_cast<uint64_t>(count), false};
  }

  void OnMessage(const Message& message) override {
    // Outside a set, the earlier statement's DONE goes out before the message. An error outside a
    // set becomes its own pending error DONE. An error inside a set marks that set's DONE through
    // set_error_ when it is flushed.
    if (!in_set_) FlushPending();
    WriteMessage(response_.w(), message, server_name_);
    if (message.IsError()) {
      error_ = true;
      if (!in_set_)
        pending_ = Pending{kDoneError, kCmdOther, 0, false};
      else
        set_error_ = true;
    }
  }

  // Closes the last statement with DONE_MORE: more tokens follow.
  void Finish() {
    if (in_set_) EndResultSet();
    FlushPending();
  }

  // The last statement's DONE as the end of the response (an empty DONE
  // when no statement reported anything).
  void FinishLast(uint16_t extra_status) {
    if (in_set_) EndResultSet();
    // With nothing pending, a DONE with no count still ends the response. error_ marks it when any
    // statement in the request failed.
    Pending last = pending_.value_or(Pending{0, kCmdOther, 0, false});
    pending_.reset();
    uint16_t status = last.status | extra_status;
    if (error_) status |= kDoneError;
    WriteDone(response_.w(), kTokenDone, status, last.command, last.count);
  }

  bool error() const { return error_; }

 private:
  struct Pending {
    uint16_t status;
    uint16_t command;
    uint64_t count;
    bool from_set;
  };

  void FlushPending() {
    if (!pending_) return;
    // Flushed DONEs always carry DONE_MORE, since another token follows them.
    uint16_t status = pending_->status | kDoneMore;
    if (set_error_) status |= kDoneError;
    set_error_ = false;
    WriteDone(response_.w(), done_token_, status, pending_->command, pending_->count);
    pending_.reset();
  }

  Response& response_;
  const Collation& collation_;
  uint32_t tds_version_;
  // Held by reference: each sink lives for one request inside a Session::Impl method, and the
  // referenced objects belong to Impl.
  const std::string& server_name_;
  const std::atomic<bool>& cancelled_;
  uint8_t done_token_;
  std::vector<WireType> types_;
  bool in_set_ = false;
  uint64_t rows_ = 0;
  std::optional<Pending> pending_;
  bool error_ = false;
  bool set_error_ = false;
};

std::string LowerAscii(std::string s) {
  for (char& c : s) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return s;
}

// The system procedure an RPC names by name, as its ProcID.
uint16_t ProcIdOfName(const std::string& name) {
  std::string n = LowerAscii(name);
  const size_t dot = n.rfind('.');
  if (dot != std::string::npos) n = n.substr(dot + 1);
  if (n == "sp_executesql") return kProcExecuteSql;
  if (n == "sp_prepare") return kProcPrepare;
  if (n == "sp_execute") return kProcExecute;
  if (n == "sp_prepexec") return kProcPrepExec;
  if (n == "sp_unprepare") return kProcUnprepare;
  return 0;
}

Message MakeMessage(int number, int severity, std::string text) {
  Message m;
  m.number = number;
  m.severity = severity;
  m.text = std::move(text);
  return m;
}

// A prepared statement's handle as the client sent it; what is no int
// names no handle (0).
int32_t HandleOf(const Value& v) {
  double d = 0;
  if (const int64_t* i = std::get_if<int64_t>(&v))
    d = static_cast<double>(*i);
  else if (const double* f = std::get_if<double>(&v))
    d = *f;
  else if (const Decimal* x = std::get_if<Decimal>(&v))
    d = x->ToDouble();
  // A value outside int32's range gives 0, and so does NaN, because every comparison with NaN is
  // false. Fractions are truncated toward zero, so 7.9 gives 7.
  if (!(d >= INT32_MIN && d <= INT32_MAX)) return 0;
  return static_cast<int32_t>(d);
}

}  // namespace

struct Session::Impl {
  Impl(std::shared_ptr<Engine> e, Stream& s, SessionOptions o)
      : engine(std::move(e)), stream(s), options(std::move(o)), response(s, kDefaultPacketSize) {}

  std::shared_ptr<Engine> engine;
  Stream& stream;
  SessionOptions options;
  Response response;
  Collation collation = Collation::ForAnsiCodePage();
  // Holds this default until Handshake sets the negotiated version.
  uint32_t tds_version = kTds74;
  std::unique_ptr<Connection> connection;
  std::string database;

  // Requests waiting for the worker; guarded by mutex.
  std::mutex mutex;
  std::condition_variable wake;
  std::deque<Packet> queue;
  bool closing = false;
  // Set by the reader on attention or by Abandon; cleared by the worker when it reaches the
  // attention message.
  std::atomic<bool> cancelled{false};
  // Set when the worker stops on an error; it ends the reader's loop.
  std::atomic<bool> worker_failed{false};

  // Prepared statements of sp_prepare / sp_prepexec: handle -> (params, text).
  std::map<int32_t, std::pair<std::string, std::string>> prepared;
  // Handles come from this counter, so two prepares of the same text get different handles.
  int32_t next_handle = 1;
  uint64_t transaction_id = 0;
  // Eight bytes sent with the begin, commit and rollback environment changes, rebuilt
  // little-endian from transaction_id each time a transaction begins.
  std::string transaction_descriptor = std::string(8, '\0');

  bool Handshake(MessageReader& reader);
  void Worker();
  void Handle(const Packet& request);
  void RunBatch(const std::string& sql);
  void RunRpc(const std::vector<RpcCall>& calls);
  void RunTransactionRequest(const TransactionRequest& request);
  void SendError(const Message& m);
  // Environment changes a request caused: database and transaction state.
  void WriteStateChanges(const std::string& db_before, int trancount_before, bool rollback);
  void RunProcedureCall(const RpcCall& call, bool last);
  // The client is gone: the running request stops, the queued ones are
  // dropped.
  void Abandon() {
    // Runs only after a successful handshake, so connection is set. The lock keeps the clearing of
    // the queue from racing the worker as it takes a request, and Cancel is called on the
    // connection for the request in progress.
    std::lock_guard<std::mutex> lock(mutex);
    queue.clear();
    cancelled.store(true);
    connection->Cancel();
  }
};

Session::Session(std::shared_ptr<Engine> engine, Stream& stream, SessionOptions options)
    : impl_(std::make_unique<Impl>(std::move(engine), stream, std::move(options))) {}

Session::~Session() = default;

void Session::Impl::SendError(const Message& m) {
  // The error, then a DONE with the error bit, then End, which closes the message.
  WriteMessage(response.w(), m, options.server_name);
  WriteDone(response.w(), kTokenDone, kDoneError, kCmdOther, 0);
  response.End();
}

// Returns false when the connection should simply end: the client closed, its TDS version is too
// old, or the login was refused, in the last two cases after an error reply. PRELOGIN is optional,
// so a LOGIN7 may come first.
bool Session::Impl::Handshake(MessageReader& reader) {
  std::optional<Packet> message = reader.Next();
  if (!message) return false;
  if (message->type == kPrelogin) {
    // Parsed only so a malformed PRELOGIN ends the connection; the client's encryption request is
    // not acted on.
    ParsePrelogin(message->payload);
    // Encryption is not offered: a client that requires it gives up here.
    response.w().Bytes(BuildPreloginResponse(kServerVersion));
    response.End();
    message = reader.Next();
    if (!message) return false;
  }
  if (message->type != kLogin7) throw ProtocolError("The client did not log in.");
  const LoginRequest login = ParseLogin7(message->payload);
  if (login.tds_version < kTds72) {
    SendError(MakeMessage(4002, 16,
                          "The client's TDS version is not supported; 7.2 or later is needed."));
    return false;
  }
  // A client newer than 7.4 is answered with kTds74.
  tds_version = std::min(login.tds_version, kTds74);
  ConnectOptions connect;
  connect.login = login.user_name;
  connect.password = login.password;
  connect.host_name = login.host_name;
  connect.program_name = login.app_name;
  connect.database = login.database;
  try {
    if (login.integrated) {
      throw EngineError(18452, 14,
                        "Login failed. The login is from an untrusted domain and cannot be used "
                        "with Integrated authentication.");
    }
    connection = engine->Connect(connect);
  } catch (const EngineError& e) {
    Message m = e.message();
    // TDS treats severities of 10 and below as informational, so a refusal is raised to 14 to read
    // as an error.
    if (m.severity < 11) m.severity = 14;
    SendError(m);
    return false;
  }
  connection->SetCommandTimeout(options.command_timeout);
  database = connection->CurrentDatabase();
  // 0 means the default, and other sizes are clamped, so 100 becomes 512 and 65535 becomes 32767.
  uint32_t packet_size = login.packet_size == 0 ? kDefaultPacketSize : login.packet_size;
  packet_size = std::clamp<uint32_t>(packet_size, 512, 32767);
  Writer& w = response.w();
  // The login reply is one message: database change, collation, language, LOGINACK, packet size,
  // then a final DONE.
  WriteEnvChange(w, kEnvDatabase, database, "master");
  Message changed = MakeMessage(5701, 0, "Changed database context to '" + database + "'.");
  changed.state = 2;
  WriteMessage(w, changed, options.server_name);
  WriteEnvChangeBytes(w, kEnvCollation,
                      std::string_view(reinterpret_cast<const char*>(collation.bytes), 5), "");
  WriteEnvChange(w, kEnvLanguage, "us_english", "");
  WriteMessage(w, MakeMessage(5703, 0, "Changed language setting to us_english."),
               options.server_name);
  WriteLoginAck(w, tds_version, kProgramName, kServerVersion);
  WriteEnvChange(w, kEnvPacketSize, std::to_string(packet_size),
                 std::to_string(kDefaultPacketSize));
  WriteDone(w, kTokenDone, kDoneFinal, kCmdOther, 0);
  // The spid is set before End, so the login reply's packets already carry it.
  response.set_spid(static_cast<uint16_t>(connection->Spid()));
  response.End();
  // The negotiated size applies only from the next response; the login reply itself leaves in
  // default-size packets.
  response.set_packet_size(packet_size);
  return true;
}

// Compares with the state before the request. A database switch sends an environment change and
// updates database. A transaction count going from 0 to above 0 is a begin with a new descriptor,
// and from above 0 to 0 a commit or rollback, as the flag says. Changes that keep the count on the
// same side of zero send nothing.
void Session::Impl::WriteStateChanges(const std::string& db_before, int trancount_before,
                                      bool rollback) {
  Writer& w = response.w();
  const std::string db = connection->CurrentDatabase();
  if (db != db_before) {
    WriteEnvChange(w, kEnvDatabase, db, db_before);
    database = db;
  }
  const int trancount = connection->TransactionCount();
  if (trancount_before == 0 && trancount > 0) {
    ++transaction_id;
    for (int i = 0; i < 8; ++i)
      transaction_descriptor[i] = static_cast<char>(transaction_id >> (8 * i));
    WriteEnvChangeBytes(w, kEnvBeginTransaction, transaction_descriptor, "");
  } else if (trancount_before > 0 && trancount == 0) {
    WriteEnvChangeBytes(w, rollback ? kEnvRollbackTransaction : kEnvCommitTransaction, "",
                        transaction_descriptor);
  }
}

void Session::Impl::RunBatch(const std::string& sql) {
  const std::string db_before = database;
  const int trancount_before = connection->TransactionCount();
  TokenSink sink(response, collation, tds_version, options.server_name, cancelled, false);
  connection->ExecuteBatch(sql, sink);
  // Written while the last DONE is still pending, so the environment changes come before the DONE
  // that ends the response.
  WriteStateChanges(db_before, trancount_before, false);
  // The last statement's DONE ends the response.
  sink.FinishLast(0);
  response.End();
}

// Maps one RPC call onto an engine procedure call. It then writes the return status, output
// values, state changes and a DONEPROC, which is final only when last is set.
void Session::Impl::RunProcedureCall(const RpcCall& call, bool last) {
  const std::string db_before = database;
  const int trancount_before = connection->TransactionCount();
  TokenSink sink(response, collation, tds_version, options.server_name, cancelled, true);
  // A named call to a known system procedure is handled like the matching ProcID.
  const uint16_t id = call.proc_id != 0 ? call.proc_id : ProcIdOfName(call.name);
  const std::vector<RpcParam>& params = call.params;

  // The engine call: sp_executesql with the statement, its declarations and
  // the values, or the named procedure with the parameters as sent.
  std::vector<ProcArgument> args;
  std::string procedure = call.name;
  // outputs[i] of the engine call answers params[map[i]].
  std::vector<int> map;
  std::optional<int32_t> handle_out;
  std::optional<int> return_status;
  // Each argument records the RPC ordinal it came from in map, so its output value can be returned
  // under that ordinal.
  auto add = [&](const RpcParam& p, int ordinal) {
    ProcArgument a;
    a.name = p.name;
    a.value = p.value;
    a.output = p.output;
    a.type = p.type;
    a.use_default = p.use_default;
    args.push_back(std::move(a));
    map.push_back(ordinal);
  };
  // Statement and declaration texts get -1 in map, so no output value is ever returned for them.
  auto text_arg = [&](const std::string& text) {
    ProcArgument a;
    a.value = text;
    args.push_back(std::move(a));
    map.push_back(-1);
  };
  // A missing or non-string parameter reads as empty text.
  auto text_of = [&](size_t i) -> std::string {
    if (i >= params.size()) return {};
    const std::string* s = std::get_if<std::string>(&params[i].value);
    return s ? *s : std::string();
  };
  bool run = true;
  switch (id) {
    case 0:
      for (size_t i = 0; i < params.size(); ++i) add(params[i], static_cast<int>(i));
      break;
    case kProcExecuteSql:
      procedure = "sp_executesql";
      for (size_t i = 0; i < params.size(); ++i) add(params[i], static_cast<int>(i));
      break;
    // params[0] is the handle output, [1] the declarations, [2] the statement, and the rest are
    // values. The handle stores (declarations, statement). sp_prepexec then calls sp_executesql
    // with the statement first and the declarations second, and the values from index 3 keep their
    // own ordinals.
    case kProcPrepare:
    case kProcPrepExec: {
      if (params.size() < 3) {
        sink.OnMessage(MakeMessage(
            201, 16, "Procedure or function expects parameter '@stmt', which was not supplied."));
        run = false;
        break;
      }
      const int32_t handle = next_handle++;
      prepared[handle] = {text_of(1), text_of(2)};
      handle_out = handle;
      if (id == kProcPrepare) {
        run = false;
        return_status = 0;
        break;
      }
      procedure = "sp_executesql";
      text_arg(text_of(2));
      text_arg(text_of(1));
      for (size_t i = 3; i < params.size(); ++i) add(params[i], static_cast<int>(i));
      break;
    }
    // params[0] is the handle and the values start at index 1. An unknown handle, or a non-numeric
    // one read as 0, gets error 8179.
    case kProcExecute: {
      const int32_t handle = params.empty() ? 0 : HandleOf(params[0].value);
      auto found = prepared.find(handle);
      if (found == prepared.end()) {
        sink.OnMessage(MakeMessage(
            8179, 16,
            "Could not find prepared statement with handle " + std::to_string(handle) + "."));
        run = false;
        break;
      }
      procedure = "sp_executesql";
      text_arg(found->second.second);
      text_arg(found->second.first);
      for (size_t i = 1; i < params.size(); ++i) add(params[i], static_cast<int>(i));
      break;
    }
    case kProcUnprepare:
      // Erasing an unknown handle does nothing.
      if (!params.empty()) prepared.erase(HandleOf(params[0].value));
      run = false;
      return_status = 0;
      break;
    // Other ProcIDs, such as the cursor procedures, are answered with error 40517 and not run.
    default:
      sink.OnMessage(MakeMessage(
          40517, 16,
          "'RPC procedure " + std::to_string(id) + "' is not supported by the embedded engine."));
      run = false;
      break;
  }
  CallResult result;
  if (run) {
    result = connection->CallProcedure(procedure, args, sink);
    return_status = result.return_status;
  }
  sink.Finish();
  Writer& w = response.w();
  // return_status is set only when the engine ran, or when a prepare or unprepare completed. On
  // the error paths neither the status nor any output value is written.
  if (return_status) WriteReturnStatus(w, *return_status);
  if (return_status) {
    // The new handle goes back as an int return value for params[0], under its name and with
    // ordinal 0.
    if (handle_out && !params.empty()) {
      WriteReturnValue(w, 0, params[0].name,
                       WireTypeOf(TypeInfo{SqlType::kInt, 0, 10, 0}, tds_version),
                       Value{int64_t{*handle_out}}, collation);
    }
    // outputs[i] belongs to args[i]. Texts and non-output parameters are skipped. For example,
    // sp_prepexec with params 0 to 4 has args [stmt, decl, p3, p4] and map [-1, -1, 3, 4].
    for (size_t i = 0; i < map.size() && i < result.outputs.size(); ++i) {
      if (map[i] < 0) continue;
      const RpcParam& p = params[static_cast<size_t>(map[i])];
      if (!p.output) continue;
      WriteReturnValue(w, static_cast<uint16_t>(map[i]), p.name, WireTypeOf(p.type, tds_version),
                       result.outputs[i], collation);
    }
  }
  WriteStateChanges(db_before, trancount_before, false);
  uint16_t status = last ? kDoneFinal : kDoneMore;
  if (sink.error()) status |= kDoneError;
  WriteDone(w, kTokenDoneProc, status, kCmdOther, 0);
}

// All calls share one response, and each DONEPROC except the last carries DONE_MORE.
void Session::Impl::RunRpc(const std::vector<RpcCall>& calls) {
  for (size_t i = 0; i < calls.size(); ++i) {
    RunProcedureCall(calls[i], i + 1 == calls.size());
    if (cancelled.load()) {
      // The rest of the calls are not run; close the response.
      if (i + 1 < calls.size()) WriteDone(response.w(), kTokenDoneProc, kDoneFinal, kCmdOther, 0);
      break;
    }
  }
  response.End();
}

// Runs begin, commit or rollback as T-SQL through the batch path. Save and the remaining kinds
// fall to the default case and get error 40517.
void Session::Impl::RunTransactionRequest(const TransactionRequest& request) {
  std::string sql;
  bool rollback = false;
  switch (request.kind) {
    case TransactionRequest::kBegin:
      sql = "BEGIN TRANSACTION";
      break;
    case TransactionRequest::kCommit:
      sql = "COMMIT TRANSACTION";
      break;
    case TransactionRequest::kRollback:
      sql = "ROLLBACK TRANSACTION";
      rollback = true;
      break;
    default: {
      SendError(MakeMessage(40517, 16,
                            "'Distributed transactions' is not supported by the embedded engine."));
      return;
    }
  }
  const std::string db_before = database;
  const int trancount_before = connection->TransactionCount();
  TokenSink sink(response, collation, tds_version, options.server_name, cancelled, false);
  connection->ExecuteBatch(sql, sink);
  sink.Finish();
  WriteStateChanges(db_before, trancount_before, rollback);
  // The new transaction starts only if the commit or rollback reported no error. Its changes are
  // measured from the count between the two steps, so a commit followed by a begin sends both a
  // commit change and a begin change.
  if (request.begin_after && !sink.error()) {
    const int between = connection->TransactionCount();
    connection->ExecuteBatch("BEGIN TRANSACTION", sink);
    sink.Finish();
    WriteStateChanges(database, between, false);
  }
  WriteDone(response.w(), kTokenDone, sink.error() ? kDoneError : kDoneFinal, kCmdOther, 0);
  response.End();
}

void Session::Impl::Handle(const Packet& request) {
  switch (request.type) {
    case kSqlBatch:
      RunBatch(ParseSqlBatch(request.payload, tds_version));
      return;
    case kRpc:
      RunRpc(ParseRpc(request.payload, tds_version, collation));
      return;
    case kTransactionManager:
      RunTransactionRequest(ParseTransactionRequest(request.payload, tds_version));
      return;
    case kAttention:
      // Acknowledged after the request it interrupted has ended.
      cancelled.store(false);
      WriteDone(response.w(), kTokenDone, kDoneAttention, kCmdOther, 0);
      response.End();
      return;
    case kBulkLoad:
      SendError(MakeMessage(40517, 16, "'Bulk load' is not supported by the embedded engine."));
      return;
    default:
      // This includes the type-0 packet that Run queues after a protocol error. It throws here,
      // and the worker answers with error 4014 and shuts down the stream.
      throw ProtocolError("A message of an unknown type.");
  }
}

void Session::Impl::Worker() {
  for (;;) {
    Packet request;
    {
      std::unique_lock<std::mutex> lock(mutex);
      // The worker returns only when closing is set and the queue is empty, so requests queued
      // before the close still run unless Abandon cleared them.
      wake.wait(lock, [&] { return closing || !queue.empty(); });
      if (queue.empty()) return;
      request = std::move(queue.front());
      queue.pop_front();
    }
    try {
      Handle(request);
    } catch (const ProtocolError& e) {
      // A malformed request: say so and end the connection.
      try {
        SendError(MakeMessage(
            4014, 20,
            std::string(
                "A fatal error occurred while reading the input stream from the network: ") +
                e.what()));
      } catch (...) {
      }
      worker_failed.store(true);
      // Shutting down the stream ends the reader's blocked read; worker_failed keeps it from
      // reading again.
      stream.Shutdown();
      return;
    } catch (const EngineError& e) {
      // The engine connection is gone (killed, closed).
      try {
        Message m = e.message();
        // Raised to 16 so the client reads the failure as an error, not as information.
        if (m.severity < 11) m.severity = 16;
        SendError(m);
      } catch (...) {
      }
      worker_failed.store(true);
      stream.Shutdown();
      return;
    } catch (const std::exception&) {
      // The stream failed: nobody to answer.
      worker_failed.store(true);
      stream.Shutdown();
      return;
    }
  }
}

void Session::Run() {
  Impl& s = *impl_;
  MessageReader reader(s.stream);
  try {
    // The handshake runs under the login time-out; LoggedIn lifts it only after a successful
    // login.
    if (!s.Handshake(reader)) return;
  } catch (const ProtocolError& e) {
    try {
      s.SendError(MakeMessage(
          4014, 20,
          std::string("A fatal error occurred while reading the input stream from the network: ") +
              e.what()));
    } catch (...) {
    }
    return;
  } catch (const std::exception&) {
    return;
  }
  s.stream.LoggedIn();
  // The worker captures s by reference. The join at the end of Run ensures it finishes before the
  // Session can be destroyed.
  std::thread worker([&s] { s.Worker(); });
  try {
    while (!s.worker_failed.load()) {
      std::optional<Packet> message = reader.Next();
      if (!message) {
        // If finish_after_close is false, queued requests are dropped and the running one is
        // cancelled. If it is true, the worker still runs everything queued.
        if (!s.options.finish_after_close) s.Abandon();
        break;
      }
      // The attention is acted on before it is queued, so it interrupts the request the worker is
      // running now and not only later ones.
      if (message->type == kAttention) {
        s.cancelled.store(true);
        s.connection->Cancel();
      }
      std::lock_guard<std::mutex> lock(s.mutex);
      s.queue.push_back(std::move(*message));
      s.wake.notify_one();
    }
  } catch (const ProtocolError& e) {
    // Answered by the worker after what it is running, then the end.
    Packet bad;
    bad.type = 0;
    std::lock_guard<std::mutex> lock(s.mutex);
    // The worker reaches this packet after the requests queued before it.
    s.queue.push_back(std::move(bad));
    s.wake.notify_one();
  } catch (const std::exception&) {
    // The stream failed.
    s.Abandon();
  }
  {
    std::lock_guard<std::mutex> lock(s.mutex);
    // Wakes the worker so it can drain the queue and return, which the join below waits for.
    s.closing = true;
    s.wake.notify_one();
  }
  worker.join();
}

}  // namespace tillbase::engine::tds
