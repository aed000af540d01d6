// Fuzzes the key decoder on arbitrary byte streams.
//
// The raw stream is decoded twice, once draining the events after every
// byte and once fed in chunks with the events drained now and then; the
// waits run out (timeout()) at the same points in both.  The events must
// be the same, and byte by byte:
//  - a byte below 128 other than ESC, fed while nothing is held, comes out
//    at once as itself (Backspace for DEL) and nothing stays held;
//  - after an ESC a sequence is held; a following byte that starts no
//    sequence (Alt with a key) gives exactly one Refused;
//  - timeout() ends whatever is held with exactly one event (Escape for a
//    lone ESC) and does nothing when nothing is held.
// Then, after a prefix of the stream and a timeout, a series of whole keys
// (known terminal sequences, UTF-8 glyphs, cursor reports, unknown
// sequences) must each give exactly its one event.
//
// Input: byte 0 holds the number of control bytes (bits 0 to 4) and whether
// the key series follows (bit 7); then the control bytes, one per chunk:
// its size (bits 0 to 2, plus one), a timeout after it (bit 3), a drain
// after it (bit 4).  The rest is the stream; with the key series, its first
// half is the stream and its second half chooses the keys.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "console/posix/cp437.h"
#include "console/posix/keydecoder.h"

namespace {

using qb::DecodedInput;
using qb::Key;
using K = Key::Kind;

constexpr unsigned char Esc = 0x1B;

void require(bool ok, const char* what) {
  if (ok) return;
  std::fprintf(stderr, "property violated: %s\n", what);
  std::abort();
}

std::vector<DecodedInput> drain(qb::KeyDecoder& decoder) {
  std::vector<DecodedInput> events;
  while (auto event = decoder.next()) {
    require(event->cursorReport || event->key.kind != K::Function ||
                (event->key.byte >= 1 && event->key.byte <= 12),
            "a function key outside F1 to F12");
    events.push_back(*event);
  }
  return events;
}

bool isKey(const std::vector<DecodedInput>& events, Key key) {
  return events.size() == 1 && !events[0].cursorReport && events[0].key == key;
}

// The chunks, one control byte each, used in turn: the chunk's size (bits
// 0 to 2, plus one), whether the wait runs out after it (bit 3) and whether
// the events are drained after it (bit 4).  Without control bytes every
// chunk is one byte and the wait never runs out before the end.
struct Schedule {
  std::vector<unsigned char> control;
  bool timeoutAfterChunk(std::size_t chunk) const {
    return !control.empty() && (control[chunk % control.size()] & 0x08u);
  }
  bool drainAfterChunk(std::size_t chunk) const {
    return !control.empty() && (control[chunk % control.size()] & 0x10u);
  }
  std::size_t chunkSize(std::size_t chunk) const {
    return control.empty() ? 1 : (control[chunk % control.size()] & 0x07u) + 1;
  }
};

// Byte by byte, checking each byte's events.
std::vector<DecodedInput> decodeByteByByte(const std::string& stream, const Schedule& schedule) {
  qb::KeyDecoder decoder;
  std::vector<DecodedInput> all;
  int last = -1;  // the byte fed last, or -1 after a timeout
  std::size_t chunk = 0;
  std::size_t inChunk = 0;
  for (char ch : stream) {
    const auto byte = static_cast<unsigned char>(ch);
    const bool wasPending = decoder.pending();
    decoder.feed(byte);
    const std::vector<DecodedInput> events = drain(decoder);
    if (!wasPending && byte != Esc && byte < 0x80) {
      const Key want = byte == 0x7F ? Key::of(K::Backspace) : Key::typed(byte);
      require(isKey(events, want), "a plain byte does not come out as itself");
      require(!decoder.pending(), "a plain byte is held");
    }
    if (byte == Esc) require(decoder.pending(), "an ESC is not held");
    const bool startsSequence = byte == '[' || byte == 'O' || byte == Esc;
    const bool startsCharacter = byte >= 0xC2 && byte <= 0xF4;
    if (last == Esc && !startsSequence && !startsCharacter) {
      require(isKey(events, Key::of(K::Refused)), "Alt with a key is not one Refused");
      require(!decoder.pending(), "Alt with a key is held");
    }
    all.insert(all.end(), events.begin(), events.end());
    last = byte;

    if (++inChunk == schedule.chunkSize(chunk)) {
      if (schedule.timeoutAfterChunk(chunk)) {
        const bool held = decoder.pending();
        decoder.timeout();
        const std::vector<DecodedInput> ended = drain(decoder);
        if (!held) {
          require(ended.empty(), "a timeout with nothing held gives an event");
        } else {
          require(isKey(ended, Key::of(last == Esc ? K::Escape : K::Refused)),
                  "a timeout does not end the held sequence with its one event");
        }
        require(!decoder.pending(), "bytes are still held after a timeout");
        all.insert(all.end(), ended.begin(), ended.end());
        last = -1;
      }
      ++chunk;
      inChunk = 0;
    }
  }
  decoder.timeout();
  require(!decoder.pending(), "bytes are still held after the last timeout");
  const std::vector<DecodedInput> ended = drain(decoder);
  all.insert(all.end(), ended.begin(), ended.end());
  return all;
}

// In chunks, draining only where the schedule says.
std::vector<DecodedInput> decodeInChunks(const std::string& stream, const Schedule& schedule) {
  qb::KeyDecoder decoder;
  std::vector<DecodedInput> all;
  std::size_t pos = 0;
  for (std::size_t chunk = 0; pos < stream.size(); ++chunk) {
    const std::size_t size = schedule.chunkSize(chunk);
    std::size_t fed = 0;
    for (; fed < size && pos < stream.size(); ++fed) {
      decoder.feed(static_cast<unsigned char>(stream[pos++]));
    }
    // As in the byte-by-byte run, only after a whole chunk.
    if (fed == size && schedule.timeoutAfterChunk(chunk)) decoder.timeout();
    if (schedule.drainAfterChunk(chunk)) {
      const std::vector<DecodedInput> events = drain(decoder);
      all.insert(all.end(), events.begin(), events.end());
    }
  }
  decoder.timeout();
  const std::vector<DecodedInput> events = drain(decoder);
  all.insert(all.end(), events.begin(), events.end());
  return all;
}

// ----- whole keys -----

struct KnownKey {
  const char* bytes;
  Key key;
};

// Sequences that common terminals send, and what they mean here.
const KnownKey KnownKeys[] = {
    {"\x1b[D", Key::of(K::Left)},           {"\x1b[C", Key::of(K::Right)},
    {"\x1bOD", Key::of(K::Left)},           {"\x1bOC", Key::of(K::Right)},
    {"\x1b[A", Key::of(K::Refused)},        {"\x1b[B", Key::of(K::Refused)},
    {"\x1b[H", Key::of(K::Home)},           {"\x1b[F", Key::of(K::End)},
    {"\x1bOH", Key::of(K::Home)},           {"\x1bOF", Key::of(K::End)},
    {"\x1b[1~", Key::of(K::Home)},          {"\x1b[4~", Key::of(K::End)},
    {"\x1b[2~", Key::of(K::Insert)},        {"\x1b[3~", Key::of(K::Delete)},
    {"\x1b[5~", Key::of(K::Refused)},       {"\x1b[6~", Key::of(K::Refused)},
    {"\x1b[1;5D", Key::of(K::CtrlLeft)},    {"\x1b[1;5C", Key::of(K::CtrlRight)},
    {"\x1b[1;5F", Key::of(K::CtrlEnd)},     {"\x1b[1;5H", Key::of(K::Refused)},
    {"\x1b[6;5~", Key::of(K::Refused)},     {"\x1b[1;2A", Key::of(K::Refused)},
    {"\x1bOP", Key::of(K::Function, 1)},    {"\x1bOQ", Key::of(K::Function, 2)},
    {"\x1bOR", Key::of(K::Function, 3)},    {"\x1bOS", Key::of(K::Function, 4)},
    {"\x1b[15~", Key::of(K::Function, 5)},  {"\x1b[17~", Key::of(K::Function, 6)},
    {"\x1b[18~", Key::of(K::Function, 7)},  {"\x1b[19~", Key::of(K::Function, 8)},
    {"\x1b[20~", Key::of(K::Function, 9)},  {"\x1b[21~", Key::of(K::Function, 10)},
    {"\x1b[23~", Key::of(K::Function, 11)}, {"\x1b[24~", Key::of(K::Function, 12)},
    {"\x1b[[A", Key::of(K::Function, 1)},   {"\x1b[[E", Key::of(K::Function, 5)},
    {"\033a", Key::of(K::Refused)},         {"\x1bx", Key::of(K::Refused)},
    {"\x7f", Key::of(K::Backspace)},        {"\r", Key::typed(13)},
};

struct Token {
  std::string bytes;
  DecodedInput want;
  bool anyEvent = false;  // exactly one event, whichever
};

// The next whole key chosen by the bytes at `pos`.
Token nextToken(const std::string& choice, std::size_t& pos) {
  const auto take = [&]() -> unsigned {
    return pos < choice.size() ? static_cast<unsigned char>(choice[pos++]) : 0u;
  };
  const unsigned kind = take() % 6;
  Token token;
  if (kind == 0) {
    const KnownKey& known = KnownKeys[take() % (sizeof KnownKeys / sizeof KnownKeys[0])];
    token.bytes = known.bytes;
    token.want = DecodedInput{known.key};
  } else if (kind == 1 || kind == 2) {
    // The glyph of a byte, alone or after an ESC (Alt with a character).
    const auto byte = static_cast<unsigned char>(take());
    token.bytes = std::string(qb::cp437Utf8(byte));
    Key want = Key::typed(byte);
    if (byte == 0) want = Key::typed(' ');                   // byte 0 shows as a blank
    if (byte >= 1 && byte < 32) want = Key::of(K::Refused);  // the glyph of a control byte
    if (kind == 2 && byte >= 128) {
      token.bytes = "\x1b" + token.bytes;
      want = Key::of(K::Refused);
    }
    token.want = DecodedInput{want};
  } else if (kind == 3) {
    const unsigned row = take() * 256 + take();
    const unsigned column = take() % 200;
    token.bytes = "\x1b[" + std::to_string(row) + ";" + std::to_string(column) + "R";
    token.want = DecodedInput{Key{}, true, static_cast<int>(row), static_cast<int>(column)};
  } else if (kind == 4) {
    // Any control sequence: parameters, intermediates, a final byte.
    token.bytes = "\x1b[";
    const unsigned params = take() % 24;
    for (unsigned i = 0; i < params; ++i) {
      token.bytes.push_back(static_cast<char>(0x30 + take() % 16));
    }
    const unsigned intermediates = take() % 3;
    for (unsigned i = 0; i < intermediates; ++i) {
      token.bytes.push_back(static_cast<char>(0x20 + take() % 16));
    }
    char final = static_cast<char>(0x40 + take() % 63);
    if (params == 0 && intermediates == 0 && final == '[') final = '~';
    token.bytes.push_back(final);
    token.anyEvent = intermediates == 0;
    token.want = DecodedInput{Key::of(K::Refused)};
  } else {
    // An SS3 sequence with any final byte.
    token.bytes = "\x1bO";
    token.bytes.push_back(static_cast<char>(0x40 + take() % 63));
    token.anyEvent = true;
  }
  return token;
}

void decodeKeys(const std::string& prefix, const std::string& choice) {
  qb::KeyDecoder decoder;
  for (char c : prefix) decoder.feed(static_cast<unsigned char>(c));
  decoder.timeout();
  (void)drain(decoder);
  require(!decoder.pending(), "bytes are still held after a timeout");
  std::size_t pos = 0;
  for (int n = 0; n < 64 && pos < choice.size(); ++n) {
    const Token token = nextToken(choice, pos);
    for (char c : token.bytes) decoder.feed(static_cast<unsigned char>(c));
    const std::vector<DecodedInput> events = drain(decoder);
    require(events.size() == 1, "a whole key does not give exactly one event");
    require(token.anyEvent || events[0] == token.want, "a whole key gives the wrong event");
    require(!decoder.pending(), "a whole key leaves bytes held");
  }
  // reset() forgets everything.
  decoder.feed(Esc);
  decoder.feed('[');
  decoder.feed('A');
  decoder.feed(Esc);
  decoder.reset();
  require(!decoder.pending() && !decoder.next(), "reset() keeps something");
  decoder.feed('A');
  require(isKey(drain(decoder), Key::typed('A')), "a key after reset() is lost");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::size_t controls = data[0] & 0x1Fu;
  const bool withKeys = (data[0] & 0x80u) != 0;
  if (size < 1 + controls) return 0;
  Schedule schedule;
  schedule.control.assign(data + 1, data + 1 + controls);
  const std::string rest(reinterpret_cast<const char*>(data) + 1 + controls, size - 1 - controls);
  const std::string stream = withKeys ? rest.substr(0, rest.size() / 2) : rest;

  const std::vector<DecodedInput> byByte = decodeByteByByte(stream, schedule);
  const std::vector<DecodedInput> inChunks = decodeInChunks(stream, schedule);
  require(byByte == inChunks, "the events depend on how the bytes were fed");
  if (withKeys) decodeKeys(stream, rest.substr(rest.size() / 2));
  return 0;
}
