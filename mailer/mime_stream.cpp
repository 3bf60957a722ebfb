// A GMimeStream subclass over a string_view (reading) or a std::string
// (appending).
#include "mime_stream.h"

#include <algorithm>
#include <cstring>

namespace tarvo::mailer {
namespace {

// GObject casts a pointer to the instance to and from its parent type, so parent has to stay the
// first member. A stream works in one mode for its whole life, chosen by whether sink is null.
struct BufferStream {
  GMimeStream parent;
  // Borrowed memory, which substreams share as well; null in an appending stream.
  const char* data;    // reading: the bytes
  std::size_t size;    // reading: their number
  std::string* sink;   // appending: the target; null when reading
};

struct BufferStreamClass {
  GMimeStreamClass parent_class;
};

// Declared ahead because Self needs the type, while registering the type needs ClassInit and the
// functions below that call Self.
GType BufferStreamType();

BufferStream* Self(GMimeStream* s) {
  return reinterpret_cast<BufferStream*>(G_TYPE_CHECK_INSTANCE_CAST(s, BufferStreamType(),
                                                                    BufferStream));
}

// Bounds of the stream in the buffer ([start, end)), following GMime's
// bound_start / bound_end (-1: to the end).
std::size_t EndOf(GMimeStream* s) {
  const BufferStream* b = Self(s);
  // Taken afresh on every call, since the string grows with each write. With 100 bytes, a
  // bound_end of 40 gives 40, 200 gives 100 and -1 gives 100.
  const std::size_t total = b->sink != nullptr ? b->sink->size() : b->size;
  return s->bound_end < 0 ? total : std::min<std::size_t>(total, s->bound_end);
}

ssize_t Read(GMimeStream* s, char* buf, size_t len) {
  BufferStream* b = Self(s);
  if (b->sink != nullptr) return -1;
  const std::size_t end = EndOf(s);
  // The position counts from the start of the buffer, not from bound_start.
  const std::size_t pos = static_cast<std::size_t>(s->position);
  // This test also keeps end - pos below from wrapping around, as both are unsigned. With end 50
  // and position 45, a read of 16 bytes copies 5 and the next one returns 0.
  if (pos >= end) return 0;
  const std::size_t n = std::min(len, end - pos);
  std::memcpy(buf, b->data + pos, n);
  s->position += static_cast<gint64>(n);
  return static_cast<ssize_t>(n);
}

ssize_t Write(GMimeStream* s, const char* buf, size_t len) {
  BufferStream* b = Self(s);
  if (b->sink == nullptr) return -1;
  // The bytes go to the end of the string wherever the position stands; the position only advances
  // by len.
  b->sink->append(buf, len);
  s->position += static_cast<gint64>(len);
  return static_cast<ssize_t>(len);
}

// Writes reach the string at once, so nothing is left to flush, and closing leaves the memory to
// its owner.
int Flush(GMimeStream*) { return 0; }
int Close(GMimeStream*) { return 0; }

gboolean Eos(GMimeStream* s) {
  return static_cast<std::size_t>(s->position) >= EndOf(s) ? TRUE : FALSE;
}

int Reset(GMimeStream* s) {
  s->position = s->bound_start;
  return 0;
}

// An offset from the start is used as it is, and the two tests below adjust the other origins. In
// bounds [10, 50), -5 from the end gives 45, while 5 from the start is refused with -1 and leaves
// the position alone. The end itself is a valid target.
gint64 Seek(GMimeStream* s, gint64 offset, GMimeSeekWhence whence) {
  gint64 target = offset;
  if (whence == GMIME_STREAM_SEEK_CUR) target = s->position + offset;
  if (whence == GMIME_STREAM_SEEK_END) target = static_cast<gint64>(EndOf(s)) + offset;
  if (target < s->bound_start || target > static_cast<gint64>(EndOf(s))) return -1;
  s->position = target;
  return target;
}

gint64 Tell(GMimeStream* s) { return s->position; }

gint64 Length(GMimeStream* s) { return static_cast<gint64>(EndOf(s)) - s->bound_start; }

GMimeStream* Substream(GMimeStream* s, gint64 start, gint64 end);

// GObject runs this once, when the class is first needed, after copying the parent's function
// table; these assignments then replace the inherited entries.
void ClassInit(gpointer klass, gpointer) {
  auto* c = static_cast<GMimeStreamClass*>(klass);
  c->read = Read;
  c->write = Write;
  c->flush = Flush;
  c->close = Close;
  c->eos = Eos;
  c->reset = Reset;
  c->seek = Seek;
  c->tell = Tell;
  c->length = Length;
  c->substream = Substream;
}

GType BufferStreamType() {
  // A type name can be registered only once per process; the static local ensures that, even when
  // threads race to the first call.
  static const GType type = g_type_register_static_simple(
      GMIME_TYPE_STREAM, "TarvoMailerBufferStream", sizeof(BufferStreamClass), ClassInit,
      sizeof(BufferStream), nullptr, GTypeFlags(0));
  return type;
}

BufferStream* New(const char* data, std::size_t size, std::string* sink, gint64 start,
                  gint64 end) {
  // The caller owns the one reference that g_object_new returns.
  auto* b = static_cast<BufferStream*>(g_object_new(BufferStreamType(), nullptr));
  b->data = data;
  b->size = size;
  b->sink = sink;
  g_mime_stream_construct(&b->parent, start, end);
  return b;
}

GMimeStream* Substream(GMimeStream* s, gint64 start, gint64 end) {
  BufferStream* b = Self(s);
  // start and end index the whole buffer, not the bounds of s, so the full data and size are
  // passed on.
  return &New(b->data, b->size, b->sink, start, end)->parent;
}

}  // namespace

GMimeStream* NewReadStream(std::string_view bytes) {
  return &New(bytes.data(), bytes.size(), nullptr, 0, static_cast<gint64>(bytes.size()))->parent;
}

GMimeStream* NewAppendStream(std::string* target) {
  // The bound of -1 lets the end follow the string as it grows; a fixed bound would cap it.
  return &New(nullptr, 0, target, 0, -1)->parent;
}

}  // namespace tarvo::mailer
