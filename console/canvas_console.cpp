#include "console/canvas_console.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstring>
#include <limits>

#include "console/glyph_cache.h"
#include "console/text_format.h"

namespace korbalin {
namespace {

constexpr std::uint32_t kBackground = 0xFF101418;
constexpr std::array<std::uint32_t, kColourCount> kPalette = {
    0xFFE8E8E8,  // light grey: profile lines and plain text
    0xFFE69F00,  // orange
    0xFF56B4E9,  // sky blue
    0xFF009E73,  // bluish green; the three riders stay apart for colour-blind players too
    // The same, half way from the background: a ghost's glyph.
    0xFF7B5A0C,
    0xFF336480,
    0xFF085946,
};
// Positions beyond this are far off any canvas; clamping keeps integer maths defined.
constexpr double kCoordinateLimit = 1e9;
// Lines are clamped closer so that their slopes stay meaningful in doubles.
constexpr double kLineLimit = 1e7;
constexpr int kMaxCanvasSide = 32767;
// Longest line entry; further characters are ignored.
constexpr std::size_t kEntryCapacity = 64;
// Recently printed strings remembered so that reprinting one redraws only what changed.
constexpr std::size_t kRecentPrints = 16;
constexpr std::size_t kRecentPrintCells = 160;
constexpr char32_t kReplacement = U'?';
constexpr std::size_t kHeldWords = (kRecentPrintCells + 63) / 64;
// Texts are compared eight bytes a word, the first byte the word's lowest.
static_assert(std::endian::native == std::endian::little, "the byte comparison reads words little-endian");

struct Rect {
  long long x0 = 0, y0 = 0, x1 = 0, y1 = 0;  // x1, y1 exclusive
  bool empty() const { return x0 >= x1 || y0 >= y1; }
  bool intersects(const Rect& other) const {
    return !empty() && !other.empty() && x0 < other.x1 && other.x0 < x1 && y0 < other.y1 && other.y0 < y1;
  }
  Rect unite(const Rect& other) const {
    if (empty()) return other;
    if (other.empty()) return *this;
    return {std::min(x0, other.x0), std::min(y0, other.y0), std::max(x1, other.x1), std::max(y1, other.y1)};
  }
};

struct RecentPrint {
  bool valid = false;
  long long x = 0, y = 0;
  int size = 0;
  int colour = 0;
  Rect rect;  // clipped to the canvas
  std::size_t count = 0;
  unsigned long used = 0;
  long long cellWidth = 1;  // pixels
  // The text printed here last; the first textCells cells show it unless
  // textIntact is false (a cell was drawn over since).
  std::size_t byteCount = 0;
  std::size_t textCells = 0;
  bool textIntact = false;
  bool asciiText = false;  // then cell i shows bytes[i]
  int successor = -1;      // the place printed at next after this one, last time
  // Cells whose drawing is held back (see HeldCells), one bit a cell, and
  // the canvas area they cover.
  std::array<std::uint64_t, kHeldWords> heldBits{};
  std::size_t heldEnd = 0;  // one past the last held cell
  bool held = false;
  Rect heldRect;
};

// Stands in a remembered cell that something else drew over: no character.
constexpr char32_t kCoveredCell = 0xFFFFFFFF;

// What a remembered place shows, kept apart from the places themselves so
// that looking them up touches little memory.
struct RecentText {
  // What the cells from the place rightwards show now.
  std::array<char32_t, kRecentPrintCells> cells;
  // The text printed there last, which the first textCells cells show.
  std::array<char, kRecentPrintCells> bytes;
  // The characters the held cells are to be drawn with: a cell's entry in
  // `cells` may say it is covered meanwhile, by a drawing that comes after.
  std::array<char32_t, kRecentPrintCells> heldChars;
};

bool allAscii(std::string_view text) {
  std::uint64_t high = 0;
  if (text.size() >= 8) {
    std::uint64_t word;
    for (std::size_t i = 0; i + 8 <= text.size(); i += 8) {
      std::memcpy(&word, text.data() + i, 8);
      high |= word;
    }
    // The last eight bytes, which may overlap the words already seen.
    std::memcpy(&word, text.data() + text.size() - 8, 8);
    high |= word;
  } else {
    for (char byte : text) high |= static_cast<unsigned char>(byte);
  }
  return (high & 0x8080808080808080ULL) == 0;
}

long long area(const PixelRect& r) {
  return static_cast<long long>(r.x1 - r.x0) * (r.y1 - r.y0);
}

PixelRect joined(const PixelRect& a, const PixelRect& b) {
  return {std::min(a.x0, b.x0), std::min(a.y0, b.y0), std::max(a.x1, b.x1), std::max(a.y1, b.y1)};
}

double sanitise(double value) {
  if (std::isnan(value)) return 0.0;
  return std::clamp(value, -kCoordinateLimit, kCoordinateLimit);
}

long long toPixel(double value) {
  // std::llround, halves away from zero, without a call: the clamped value
  // and its distance from its whole part are exact in a double.
  const double clamped = sanitise(value);
  auto whole = static_cast<long long>(clamped);
  const double fraction = clamped - static_cast<double>(whole);
  if (fraction >= 0.5) {
    ++whole;
  } else if (fraction <= -0.5) {
    --whole;
  }
  return whole;
}

// Decodes one UTF-8 sequence at text[i], advancing i; malformed bytes give '?'.
char32_t decodeUtf8(std::string_view text, std::size_t& i) {
  auto lead = static_cast<unsigned char>(text[i++]);
  if (lead < 0x80) return lead;
  int extra;
  char32_t codepoint;
  if (lead >= 0xC2 && lead < 0xE0) {
    extra = 1;
    codepoint = lead & 0x1F;
  } else if (lead >= 0xE0 && lead < 0xF0) {
    extra = 2;
    codepoint = lead & 0x0F;
  } else if (lead >= 0xF0 && lead < 0xF5) {
    extra = 3;
    codepoint = lead & 0x07;
  } else {
    return kReplacement;
  }
  for (int k = 0; k < extra; ++k) {
    if (i >= text.size()) return kReplacement;
    auto next = static_cast<unsigned char>(text[i]);
    if ((next & 0xC0) != 0x80) return kReplacement;
    codepoint = (codepoint << 6) | (next & 0x3F);
    ++i;
  }
  if (codepoint > 0x10FFFF || (codepoint >= 0xD800 && codepoint < 0xE000)) return kReplacement;
  return codepoint;
}

// Copies one row of coverage into the canvas through the colour's shade
// table; the usual cell widths get loops the compiler unrolls.
template <int kWidth>
void shadeFixedRow(const std::uint8_t* source, std::uint32_t* target, const std::uint32_t* shades) {
  for (int column = 0; column < kWidth; ++column) target[column] = shades[source[column]];
}

inline void shadeRow(const std::uint8_t* source, std::uint32_t* target, long long span, const std::uint32_t* shades) {
  switch (span) {
    case 6:
      shadeFixedRow<6>(source, target, shades);
      break;
    case 7:
      shadeFixedRow<7>(source, target, shades);
      break;
    case 8:
      shadeFixedRow<8>(source, target, shades);
      break;
    default:
      for (long long column = 0; column < span; ++column) target[column] = shades[source[column]];
  }
}

template <int kWidth>
void copyFixedRows(const std::uint32_t* source, long long sourceStride, std::uint32_t* target, long long targetStride,
                   long long rows) {
  for (long long row = 0; row < rows; ++row) {
    // A copy of a size known here is a few wide moves.
    std::memcpy(target, source, kWidth * sizeof(std::uint32_t));
    source += sourceStride;
    target += targetStride;
  }
}

// Copies rows of shaded pixels, span wide, into the canvas; the width is
// looked at once for the whole cell, not at every row.
inline void copyRows(const std::uint32_t* source, long long sourceStride, std::uint32_t* target, long long targetStride,
                     long long span, long long rows) {
  switch (span) {
    case 6:
      copyFixedRows<6>(source, sourceStride, target, targetStride, rows);
      break;
    case 7:
      copyFixedRows<7>(source, sourceStride, target, targetStride, rows);
      break;
    case 8:
      copyFixedRows<8>(source, sourceStride, target, targetStride, rows);
      break;
    default:
      for (long long row = 0; row < rows; ++row) {
        for (long long column = 0; column < span; ++column) target[column] = source[column];
        source += sourceStride;
        target += targetStride;
      }
  }
}

}  // namespace

void CanvasChanges::add(const PixelRect& rect) {
  if (whole || rect.x0 >= rect.x1 || rect.y0 >= rect.y1) return;
  for (int i = 0; i < count; ++i) {
    PixelRect& held = rects[static_cast<std::size_t>(i)];
    if (rect.x0 <= held.x1 && held.x0 <= rect.x1 && rect.y0 <= held.y1 && held.y0 <= rect.y1) {
      held = joined(held, rect);
      return;
    }
  }
  if (count < kMaxRects) {
    rects[static_cast<std::size_t>(count++)] = rect;
    return;
  }
  std::size_t best = 0;
  long long bestGrowth = -1;
  for (std::size_t i = 0; i < rects.size(); ++i) {
    const long long growth = area(joined(rects[i], rect)) - area(rects[i]);
    if (bestGrowth < 0 || growth < bestGrowth) {
      best = i;
      bestGrowth = growth;
    }
  }
  rects[best] = joined(rects[best], rect);
}

struct CanvasConsole::FontCache {
  explicit FontCache(GlyphCache& cache) : glyphs(cache) {
    for (int colour = 0; colour < kColourCount; ++colour) {
      std::uint32_t ink = kPalette[static_cast<std::size_t>(colour)];
      for (int coverage = 0; coverage < 256; ++coverage) {
        // Blending each channel from the background to the ink once here lets
        // drawing a glyph be one table lookup per pixel.
        std::uint32_t pixel = 0xFF000000;
        for (int shift = 0; shift < 24; shift += 8) {
          int paper = static_cast<int>((kBackground >> shift) & 0xFF);
          int colourChannel = static_cast<int>((ink >> shift) & 0xFF);
          int mixed = (paper * (255 - coverage) + colourChannel * coverage + 127) / 255;
          pixel |= static_cast<std::uint32_t>(mixed) << shift;
        }
        shades[static_cast<std::size_t>(colour)][static_cast<std::size_t>(coverage)] = pixel;
      }
    }
    shaded = &shadedCells(glyphs, shades);
  }

  // Cells of the default size already shaded in each colour, for printable
  // ASCII (the status lines): drawing one is copying its rows. Built once per
  // process, as the palette is fixed.
  struct ShadedCells {
    int cellWidth = 0;
    int lineHeight = 0;
    std::vector<std::uint32_t> pixels;  // colour, then codepoint from ' ', then rows
    const std::uint32_t* cell(int colour, char32_t codepoint) const {
      const std::size_t glyph = codepoint - kFirstShaded;
      const std::size_t size = static_cast<std::size_t>(cellWidth) * static_cast<std::size_t>(lineHeight);
      return pixels.data() + (static_cast<std::size_t>(colour) * kShadedCount + glyph) * size;
    }
  };
  static constexpr char32_t kFirstShaded = 0x20;
  static constexpr std::size_t kShadedCount = 0x7F - 0x20;

  static const ShadedCells& shadedCells(GlyphCache& cache,
                                        const std::array<std::array<std::uint32_t, 256>, kColourCount>& table) {
    static const ShadedCells cells = [&] {
      ShadedCells made;
      GlyphSize& defaultSize = cache.size(kDefaultFontSize);
      made.cellWidth = defaultSize.cellWidth;
      made.lineHeight = defaultSize.lineHeight;
      const std::size_t size = static_cast<std::size_t>(made.cellWidth) * static_cast<std::size_t>(made.lineHeight);
      made.pixels.resize(kColourCount * kShadedCount * size);
      for (int colour = 0; colour < kColourCount; ++colour) {
        for (std::size_t glyph = 0; glyph < kShadedCount; ++glyph) {
          const std::uint8_t* mask =
              cache.mask(kDefaultFontSize, defaultSize, kFirstShaded + static_cast<char32_t>(glyph));
          std::uint32_t* target = made.pixels.data() + (static_cast<std::size_t>(colour) * kShadedCount + glyph) * size;
          for (std::size_t i = 0; i < size; ++i) target[i] = table[static_cast<std::size_t>(colour)][mask[i]];
        }
      }
      return made;
    }();
    return cells;
  }

  void forgetAll() {
    for (RecentPrint& entry : recent) entry.valid = false;
    places = PlaceKeys{};
  }
  // Size and colour in one key; no place has kNoStyle.
  static constexpr std::int32_t kNoStyle = -1;
  static std::int32_t styleKey(int size, int colour) { return size << 8 | colour; }
  // Keeps the copy of a place's key and area that find and forget look through.
  void notePlace(const RecentPrint& entry) {
    const std::size_t i = static_cast<std::size_t>(&entry - recent.data());
    const Rect none;
    const Rect& area = entry.valid ? entry.rect : none;
    places.x[i] = static_cast<std::int32_t>(entry.x);
    places.y[i] = static_cast<std::int32_t>(entry.y);
    places.style[i] = entry.valid ? styleKey(entry.size, entry.colour) : kNoStyle;
    places.x0[i] = static_cast<std::int32_t>(area.x0);
    places.y0[i] = static_cast<std::int32_t>(area.y0);
    places.x1[i] = static_cast<std::int32_t>(area.x1);
    places.y1[i] = static_cast<std::int32_t>(area.y1);
  }
  // Marks the cells [first, end) covered. A glyph covers a cell or a few of
  // another place's: those are written one by one, which costs less than
  // the library call that a loop is made into.
  static void coverCells(RecentText& text, long long first, long long end) {
    if (first >= end) return;
    char32_t* cells = text.cells.data() + first;
    switch (end - first) {
      case 4:
        cells[3] = kCoveredCell;
        [[fallthrough]];
      case 3:
        cells[2] = kCoveredCell;
        [[fallthrough]];
      case 2:
        cells[1] = kCoveredCell;
        [[fallthrough]];
      case 1:
        cells[0] = kCoveredCell;
        break;
      default:
        std::fill(cells, cells + (end - first), kCoveredCell);
    }
  }
  // Something other than `keep` drew into area: what is remembered of the
  // cells there no longer holds. The other cells of a place still show
  // their characters, so that glyphs that overlap are redrawn only where
  // they do.
  void forget(const Rect& area, const RecentPrint* keep) {
    // Every place is looked at in one sweep over their areas, which the
    // compiler does a few at a time; few places lie under a drawing.
    const auto ax0 = static_cast<std::int32_t>(area.x0);
    const auto ay0 = static_cast<std::int32_t>(area.y0);
    const auto ax1 = static_cast<std::int32_t>(area.x1);
    const auto ay1 = static_cast<std::int32_t>(area.y1);
    alignas(64) std::array<std::int32_t, kRecentPrints> under;
    for (std::size_t i = 0; i < kRecentPrints; ++i) {
      under[i] = -static_cast<std::int32_t>(places.y0[i] < ay1) & -static_cast<std::int32_t>(ay0 < places.y1[i]) &
                 -static_cast<std::int32_t>(places.x0[i] < ax1) & -static_cast<std::int32_t>(ax0 < places.x1[i]);
    }
    // The place drawing lies under its own drawing, and keeps what it knows.
    if (keep) under[static_cast<std::size_t>(keep - recent.data())] = 0;
    std::int32_t any = 0;
    for (std::int32_t one : under) any |= one;
    if (any == 0) return;
    for (std::size_t i = 0; i < kRecentPrints; ++i) {
      if (!under[i]) continue;
      RecentPrint& entry = recent[i];
      const long long first = std::max(0LL, (area.x0 - entry.x) / entry.cellWidth);
      const long long last = (area.x1 - 1 - entry.x) / entry.cellWidth;
      const long long end = std::min(last + 1, static_cast<long long>(entry.count));
      coverCells(texts[i], first, end);
      entry.textIntact = false;
    }
  }
  // The place remembered at (x, y) for this size and colour, or null with
  // the slot a new place takes (a free one, else the least recently used).
  // Prints come in the same order pass after pass: the place that followed
  // the last one printed is looked at first.
  RecentPrint* find(long long x, long long y, int size, int colour, RecentPrint*& slot) {
    auto matches = [&](const RecentPrint& entry) {
      return entry.valid && entry.x == x && entry.y == y && entry.size == size && entry.colour == colour;
    };
    if (lastPrinted && lastPrinted->successor >= 0) {
      RecentPrint& guess = recent[static_cast<std::size_t>(lastPrinted->successor)];
      if (matches(guess)) return &guess;
    }
    // One sweep over the places' keys, which the compiler does a few at a time.
    const auto keyX = static_cast<std::int32_t>(x);
    const auto keyY = static_cast<std::int32_t>(y);
    const std::int32_t style = styleKey(size, colour);
    alignas(64) std::array<std::int32_t, kRecentPrints> same;
    std::int32_t any = 0;
    for (std::size_t i = 0; i < kRecentPrints; ++i) {
      same[i] = -static_cast<std::int32_t>(places.x[i] == keyX) & -static_cast<std::int32_t>(places.y[i] == keyY) &
                -static_cast<std::int32_t>(places.style[i] == style);
      any |= same[i];
    }
    if (any != 0) {
      for (std::size_t i = 0; i < kRecentPrints; ++i) {
        if (same[i]) return &recent[i];
      }
    }
    RecentPrint* free = nullptr;
    RecentPrint* oldest = &recent[0];
    for (RecentPrint& entry : recent) {
      if (!entry.valid) {
        if (!free) free = &entry;
      } else if (entry.used < oldest->used) {
        oldest = &entry;
      }
    }
    slot = free ? free : oldest;
    return nullptr;
  }
  RecentText& textOf(const RecentPrint* entry) { return texts[static_cast<std::size_t>(entry - recent.data())]; }
  // Notes the order of prints for find.
  void printed(RecentPrint* entry) {
    if (entry && lastPrinted) lastPrinted->successor = static_cast<int>(entry - recent.data());
    lastPrinted = entry;
  }

  // Draws one cell of a text at (x, y), clipped to the canvas.
  void drawCell(Canvas& canvas, long long x, long long y, int size, GlyphSize& sizeGlyphs, int colour,
                std::size_t index, char32_t codepoint) const {
    const long long cell = sizeGlyphs.cellWidth;
    const long long canvasWidth = canvas.width;
    const long long rowTop = std::max(y, 0LL);
    const long long rowEnd = std::min(y + sizeGlyphs.lineHeight, static_cast<long long>(canvas.height));
    const long long left = x + static_cast<long long>(index) * cell;
    const long long columnStart = std::max(left, 0LL);
    const long long columnEnd = std::min(left + cell, canvasWidth);
    if (columnStart >= columnEnd || rowTop >= rowEnd) return;
    std::uint32_t* target = canvas.pixels.data() + rowTop * canvasWidth + columnStart;
    const long long span = columnEnd - columnStart;
    const long long skip = (rowTop - y) * cell + (columnStart - left);
    if (size == kDefaultFontSize && shaded->cellWidth == cell && codepoint >= kFirstShaded &&
        codepoint < kFirstShaded + kShadedCount) {
      copyRows(shaded->cell(colour, codepoint) + skip, cell, target, canvasWidth, span, rowEnd - rowTop);
      return;
    }
    const std::uint32_t* colourShades = shades[static_cast<std::size_t>(colour)].data();
    const std::uint8_t* source = glyphs.mask(size, sizeGlyphs, codepoint) + skip;
    for (long long row = rowTop; row < rowEnd; ++row) {
      shadeRow(source, target, span, colourShades);
      source += cell;
      target += canvasWidth;
    }
  }

  // Held cells. A place's changed cells are not drawn at its print but
  // when the canvas is next looked at (a window's refresh, a read), or when
  // a drawing that is not held would land on them. The places' drawings are
  // kept in the order they were last printed in, and a place printed again
  // moves to the end with its old cells and its new: the old ones lie under
  // nothing printed since (a print over them marks them covered, and the
  // place's new print then redraws them), so drawing them later leaves the
  // same pixels. A race's glyphs, which the riders print over each other's
  // pass after pass, are so drawn once a refresh, not once a pass.
  void hold(RecentPrint& entry, std::size_t index, char32_t codepoint) {
    entry.heldBits[index / 64] |= std::uint64_t{1} << (index % 64);
    entry.heldEnd = std::max(entry.heldEnd, index + 1);
    textOf(&entry).heldChars[index] = codepoint;
  }
  // Whether a held cell at or past `from` is covered: it must be drawn
  // before what covers it, which a move to the end would not keep.
  bool heldCoveredFrom(const RecentPrint& entry, std::size_t from) const {
    if (entry.heldEnd <= from) return false;
    const RecentText& text = texts[static_cast<std::size_t>(&entry - recent.data())];
    for (std::size_t word = from / 64; word < kHeldWords; ++word) {
      std::uint64_t bits = entry.heldBits[word];
      if (word == from / 64) bits &= ~std::uint64_t{0} << (from % 64);
      for (; bits != 0; bits &= bits - 1) {
        const std::size_t index = word * 64 + static_cast<std::size_t>(std::countr_zero(bits));
        if (text.cells[index] == kCoveredCell) return true;
      }
    }
    return false;
  }
  // Puts a place that holds cells, newly held in `drawn`, last in the order of drawing.
  void queueHeld(RecentPrint& entry, const Rect& drawn) {
    entry.heldRect = entry.heldRect.unite(drawn);
    const auto index = static_cast<std::uint8_t>(&entry - recent.data());
    if (entry.held) {
      std::size_t at = 0;
      while (heldOrder[at] != index) ++at;
      std::copy(heldOrder.begin() + static_cast<std::ptrdiff_t>(at) + 1,
                heldOrder.begin() + static_cast<std::ptrdiff_t>(heldCount),
                heldOrder.begin() + static_cast<std::ptrdiff_t>(at));
      --heldCount;
    }
    entry.held = true;
    heldOrder[heldCount++] = index;
    heldArea = heldArea.unite(entry.heldRect);
  }
  // Draws the held cells of the places in order up to and including `last`
  // (null: all of them).
  void drawHeld(Canvas& canvas, const RecentPrint* last) {
    std::size_t drawn = 0;
    while (drawn < heldCount) {
      RecentPrint& entry = recent[heldOrder[drawn++]];
      const RecentText& text = textOf(&entry);
      GlyphSize& sizeGlyphs = glyphs.size(entry.size);
      for (std::size_t word = 0; word < kHeldWords; ++word) {
        for (std::uint64_t bits = entry.heldBits[word]; bits != 0; bits &= bits - 1) {
          const std::size_t index = word * 64 + static_cast<std::size_t>(std::countr_zero(bits));
          drawCell(canvas, entry.x, entry.y, entry.size, sizeGlyphs, entry.colour, index, text.heldChars[index]);
        }
      }
      unhold(entry);
      if (&entry == last) break;
    }
    std::copy(heldOrder.begin() + static_cast<std::ptrdiff_t>(drawn),
              heldOrder.begin() + static_cast<std::ptrdiff_t>(heldCount), heldOrder.begin());
    heldCount -= drawn;
    heldArea = Rect{};
    for (std::size_t i = 0; i < heldCount; ++i) heldArea = heldArea.unite(recent[heldOrder[i]].heldRect);
  }
  // The canvas was cleared: nothing held is to be drawn.
  void dropHeld() {
    for (std::size_t i = 0; i < heldCount; ++i) unhold(recent[heldOrder[i]]);
    heldCount = 0;
    heldArea = Rect{};
  }
  static void unhold(RecentPrint& entry) {
    entry.heldBits.fill(0);
    entry.heldEnd = 0;
    entry.held = false;
    entry.heldRect = Rect{};
  }

  GlyphCache& glyphs;
  std::array<std::array<std::uint32_t, 256>, kColourCount> shades;
  const ShadedCells* shaded = nullptr;
  std::array<RecentPrint, kRecentPrints> recent;
  std::array<RecentText, kRecentPrints> texts;
  RecentPrint* lastPrinted = nullptr;
  unsigned long printClock = 0;
  // The places holding cells, in the order their cells are to be drawn.
  std::array<std::uint8_t, kRecentPrints> heldOrder{};
  std::size_t heldCount = 0;
  Rect heldArea;  // all the held cells lie in it
  // The places' keys and areas (empty for a free place), apart and side by side.
  struct PlaceKeys {
    alignas(64) std::array<std::int32_t, kRecentPrints> x{};
    alignas(64) std::array<std::int32_t, kRecentPrints> y{};
    alignas(64) std::array<std::int32_t, kRecentPrints> style = filledWith(kNoStyle);
    alignas(64) std::array<std::int32_t, kRecentPrints> x0{};
    alignas(64) std::array<std::int32_t, kRecentPrints> y0{};
    alignas(64) std::array<std::int32_t, kRecentPrints> x1{};
    alignas(64) std::array<std::int32_t, kRecentPrints> y1{};
  };
  static constexpr std::array<std::int32_t, kRecentPrints> filledWith(std::int32_t value) {
    std::array<std::int32_t, kRecentPrints> filled{};
    for (std::int32_t& item : filled) item = value;
    return filled;
  }
  PlaceKeys places;
};

CanvasConsole::CanvasConsole(int widthPixels, int heightPixels) : fonts_(new FontCache(sharedGlyphCache())) {
  resizeCanvas(widthPixels, heightPixels);
}

CanvasConsole::~CanvasConsole() {
  delete fonts_;
}

const Canvas& CanvasConsole::canvas() const {
  drawHeldCells();
  return canvas_;
}

void CanvasConsole::drawHeldCells() const {
  if (fonts_->heldCount > 0) fonts_->drawHeld(canvas_, nullptr);
}

std::uint32_t CanvasConsole::pixel(int x, int y) const {
  if (x < 0 || y < 0 || x >= canvas_.width || y >= canvas_.height) return 0;
  drawHeldCells();
  return canvas_
      .pixels[static_cast<std::size_t>(y) * static_cast<std::size_t>(canvas_.width) + static_cast<std::size_t>(x)];
}

std::uint32_t CanvasConsole::paletteColour(int index) {
  return kPalette[static_cast<std::size_t>(std::clamp(index, 0, kColourCount - 1))];
}

std::uint32_t CanvasConsole::backgroundColour() {
  return kBackground;
}

int CanvasConsole::lineHeight() const {
  return fonts_->glyphs.size(fontSize_).lineHeight;
}

int CanvasConsole::cellWidth() const {
  return fonts_->glyphs.size(fontSize_).cellWidth;
}

void CanvasConsole::resizeCanvas(int widthPixels, int heightPixels) {
  const int width = std::clamp(widthPixels, 1, kMaxCanvasSide);
  const int height = std::clamp(heightPixels, 1, kMaxCanvasSide);
  drawHeldCells();
  // What is on the screen stays where it was (the title screen, the prompts
  // answered so far): a new size only adds or cuts off the edges.
  std::vector<std::uint32_t> pixels(static_cast<std::size_t>(width) * static_cast<std::size_t>(height), kBackground);
  const int keptWidth = std::min(width, canvas_.width);
  const int keptHeight = std::min(height, canvas_.height);
  for (int y = 0; y < keptHeight; ++y) {
    const auto from = canvas_.pixels.begin() + static_cast<std::ptrdiff_t>(y) * canvas_.width;
    std::copy(from, from + keptWidth, pixels.begin() + static_cast<std::ptrdiff_t>(y) * width);
  }
  canvas_.width = width;
  canvas_.height = height;
  canvas_.pixels = std::move(pixels);
  fonts_->forgetAll();
  changes_.addWhole();
}

void CanvasConsole::clear() {
  std::fill(canvas_.pixels.begin(), canvas_.pixels.end(), kBackground);
  textX_ = 0;
  textY_ = 0;
  fonts_->dropHeld();
  fonts_->forgetAll();
  changes_.addWhole();
}

void CanvasConsole::onPrint(int, int, std::string_view) {}

void CanvasConsole::print(std::string_view text, bool endLine) {
  GlyphSize& glyphs = fonts_->glyphs.size(fontSize_);
  const long long cell = glyphs.cellWidth;
  const long long height = glyphs.lineHeight;
  const long long x = toPixel(textX_);
  const long long y = toPixel(textY_);
  onPrint(static_cast<int>(x), static_cast<int>(y), text);

  const long long canvasWidth = canvas_.width;
  const long long rowTop = std::max(y, 0LL);
  const long long rowEnd = std::min(y + height, static_cast<long long>(canvas_.height));
  auto next = [&text](std::size_t& i) -> char32_t {
    auto byte = static_cast<unsigned char>(text[i]);
    if (byte < 0x80) {
      ++i;
      return byte;
    }
    return decodeUtf8(text, i);
  };

  auto advance = [&](std::size_t cells) {
    if (endLine) {
      textX_ = 0;
      textY_ = sanitise(textY_ + static_cast<double>(height));
    } else {
      textX_ = sanitise(textX_ + static_cast<double>(cells) * static_cast<double>(cell));
    }
  };

  // The cells drawn (or held), from first to last.
  std::size_t firstDrawn = std::numeric_limits<std::size_t>::max();
  std::size_t lastDrawn = 0;
  // Marks the canvas changed under the cells drawn; what other places
  // remember there no longer holds.
  auto noteDrawn = [&](const RecentPrint* keep) {
    if (firstDrawn > lastDrawn) return Rect{};
    const long long left = x + static_cast<long long>(firstDrawn) * cell;
    const long long right = x + static_cast<long long>(lastDrawn + 1) * cell;
    const Rect drawn = {std::max(left, 0LL), rowTop, std::min(right, canvasWidth), rowEnd};
    if (drawn.empty()) return Rect{};
    fonts_->forget(drawn, keep);
    changes_.add({static_cast<int>(drawn.x0), static_cast<int>(drawn.y0), static_cast<int>(drawn.x1),
                  static_cast<int>(drawn.y1)});
    return drawn;
  };

  if (rowTop >= rowEnd || x >= canvasWidth || x + static_cast<long long>(text.size()) * cell <= 0) {
    // Wholly off the canvas (a rider far from the part of the route a
    // panel shows): nothing to draw, and nothing to remember in place of
    // what is shown.
    std::size_t count = 0;
    for (std::size_t i = 0; i < text.size(); ++count) next(i);
    advance(count);
    return;
  }
  if (text.size() > kRecentPrintCells) {
    // Too long to remember: drawn at once, after any held cells it lands on.
    const Rect extent = {std::max(x, 0LL), rowTop,
                         std::min(x + static_cast<long long>(text.size()) * cell, canvasWidth), rowEnd};
    if (fonts_->heldCount > 0 && extent.intersects(fonts_->heldArea)) fonts_->drawHeld(canvas_, nullptr);
    std::size_t count = 0;
    for (std::size_t i = 0; i < text.size(); ++count) {
      fonts_->drawCell(canvas_, x, y, fontSize_, glyphs, colour_, count, next(i));
    }
    if (count > 0) {
      firstDrawn = 0;
      lastDrawn = count - 1;
    }
    noteDrawn(nullptr);
    advance(count);
    return;
  }

  RecentPrint* slot = nullptr;
  RecentPrint* entry = fonts_->find(x, y, fontSize_, colour_, slot);
  if (entry) fonts_->printed(entry);
  if (entry && entry->textIntact && entry->byteCount == text.size() &&
      std::memcmp(fonts_->textOf(entry).bytes.data(), text.data(), text.size()) == 0) {
    // The place shows this very text already: nothing on the canvas changes.
    entry->used = ++fonts_->printClock;
    advance(entry->textCells);
    return;
  }
  const bool ascii = allAscii(text);
  if (!entry) {
    entry = slot;
    // The place's held cells are drawn before it is given up.
    if (entry->held) fonts_->drawHeld(canvas_, entry);
    fonts_->printed(entry);
    entry->x = x;
    entry->y = y;
    entry->size = fontSize_;
    entry->colour = colour_;
    entry->cellWidth = cell;
    entry->rect = Rect{};
    entry->count = 0;
    entry->textIntact = false;
  } else if (entry->held && (!ascii || fonts_->heldCoveredFrom(*entry, text.size()))) {
    // A held cell that this text does not redraw lies under a later
    // drawing: it is drawn in its turn, before the place moves to the end.
    fonts_->drawHeld(canvas_, entry);
  }
  RecentText& shownText = fonts_->textOf(entry);
  auto hold = [&](std::size_t index, char32_t codepoint) {
    shownText.cells[index] = codepoint;
    const long long left = x + static_cast<long long>(index) * cell;
    // A cell off the canvas has nothing to draw.
    if (rowTop >= rowEnd || left + cell <= 0 || left >= canvasWidth) return;
    fonts_->hold(*entry, index, codepoint);
    firstDrawn = std::min(firstDrawn, index);
    lastDrawn = index;
  };
  std::size_t count = 0;
  if (entry->textIntact && entry->asciiText && ascii) {
    // Both texts are a byte a cell: the bytes they share, eight at a time,
    // need no look at the cells.
    const std::size_t shared = std::min(text.size(), entry->byteCount);
    const char* bytes = text.data();
    const char* shown = shownText.bytes.data();
    std::size_t i = 0;
    for (; i + 8 <= shared; i += 8) {
      std::uint64_t now, before;
      std::memcpy(&now, bytes + i, 8);
      std::memcpy(&before, shown + i, 8);
      // The bytes that differ, found from the lowest, which comes first in memory.
      for (std::uint64_t differ = now ^ before; differ != 0;) {
        const auto byte = static_cast<std::size_t>(std::countr_zero(differ)) / 8;
        hold(i + byte, static_cast<char32_t>(static_cast<unsigned char>(bytes[i + byte])));
        differ &= ~(std::uint64_t{0xFF} << (byte * 8));
      }
    }
    for (; i < shared; ++i) {
      if (bytes[i] != shown[i]) hold(i, static_cast<char32_t>(static_cast<unsigned char>(bytes[i])));
    }
    for (; i < text.size(); ++i) {
      const auto codepoint = static_cast<char32_t>(static_cast<unsigned char>(bytes[i]));
      if (i >= entry->count || shownText.cells[i] != codepoint) hold(i, codepoint);
    }
    count = text.size();
  } else {
    // The cells still show what was remembered of them: only those that
    // change are drawn.
    for (std::size_t i = 0; i < text.size(); ++count) {
      char32_t codepoint = next(i);
      if (count >= entry->count || shownText.cells[count] != codepoint) hold(count, codepoint);
    }
  }
  entry->count = std::max(entry->count, count);
  std::memcpy(shownText.bytes.data(), text.data(), text.size());
  entry->byteCount = text.size();
  entry->textCells = count;
  entry->textIntact = true;
  entry->asciiText = ascii;
  entry->rect = entry->rect.unite(
      {std::max(x, 0LL), rowTop, std::min(x + static_cast<long long>(count) * cell, canvasWidth), rowEnd});
  // Nothing on the canvas to remember (the text fell outside it).
  entry->valid = !entry->rect.empty();
  entry->used = ++fonts_->printClock;
  fonts_->notePlace(*entry);
  const Rect drawn = noteDrawn(entry);
  if (!drawn.empty()) fonts_->queueHeld(*entry, drawn);
  advance(count);
}

void CanvasConsole::printNumber(double value, bool endLine) {
  char text[kNumberTextCapacity];
  std::size_t length = formatPlainNumber(value, text, sizeof text);
  print(std::string_view(text, length), endLine);
}

void CanvasConsole::moveTo(double x, double y) {
  textX_ = sanitise(x);
  textY_ = sanitise(y);
}

void CanvasConsole::moveToCell(int column, int row) {
  textX_ = sanitise((static_cast<double>(column) - 1.0) * cellWidth());
  textY_ = sanitise((static_cast<double>(row) - 1.0) * lineHeight());
}

void CanvasConsole::setColour(int index) {
  colour_ = std::clamp(index, 0, kColourCount - 1);
}

int CanvasConsole::fontSize() {
  return fontSize_;
}

void CanvasConsole::setFontSize(int size) {
  fontSize_ = std::clamp(size, kMinFontSize, kMaxFontSize);
}

void CanvasConsole::runIdle() {
  // The work never runs inside itself, should it wait for a key.
  if (!idle_ || inIdle_) return;
  inIdle_ = true;
  const double x = textX_;
  const double y = textY_;
  const int colour = colour_;
  const int size = fontSize_;
  try {
    idle_->idle(*this);
  } catch (...) {
    inIdle_ = false;
    throw;
  }
  inIdle_ = false;
  textX_ = x;
  textY_ = y;
  colour_ = colour;
  fontSize_ = size;
}

void CanvasConsole::line(double x0, double y0, double x1, double y1) {
  if (std::isnan(x0) || std::isnan(y0) || std::isnan(x1) || std::isnan(y1)) return;
  x0 = std::clamp(x0, -kLineLimit, kLineLimit);
  y0 = std::clamp(y0, -kLineLimit, kLineLimit);
  x1 = std::clamp(x1, -kLineLimit, kLineLimit);
  y1 = std::clamp(y1, -kLineLimit, kLineLimit);

  // Liang-Barsky: keep the part of the segment inside the canvas.
  const double right = canvas_.width - 1;
  const double bottom = canvas_.height - 1;
  const double dx = x1 - x0;
  const double dy = y1 - y0;
  double enter = 0.0;
  double leave = 1.0;
  const double p[4] = {-dx, dx, -dy, dy};
  const double q[4] = {x0, right - x0, y0, bottom - y0};
  for (int edge = 0; edge < 4; ++edge) {
    if (p[edge] == 0.0) {
      if (q[edge] < 0.0) return;
      continue;
    }
    double t = q[edge] / p[edge];
    if (p[edge] < 0.0) {
      enter = std::max(enter, t);
    } else {
      leave = std::min(leave, t);
    }
  }
  if (enter > leave) return;

  auto pixelAt = [](double value, double limit) { return static_cast<int>(std::clamp(std::round(value), 0.0, limit)); };
  int ax = pixelAt(x0 + enter * dx, right);
  int ay = pixelAt(y0 + enter * dy, bottom);
  int bx = pixelAt(x0 + leave * dx, right);
  int by = pixelAt(y0 + leave * dy, bottom);
  const PixelRect drawn = {std::min(ax, bx), std::min(ay, by), std::max(ax, bx) + 1, std::max(ay, by) + 1};
  const Rect area = {drawn.x0, drawn.y0, drawn.x1, drawn.y1};
  // Held cells under the line are drawn before it.
  if (fonts_->heldCount > 0 && area.intersects(fonts_->heldArea)) fonts_->drawHeld(canvas_, nullptr);

  // Bresenham between the clipped ends.
  const std::uint32_t ink = paletteColour(colour_);
  const int stepX = ax < bx ? 1 : -1;
  const int stepY = ay < by ? 1 : -1;
  const int spanX = std::abs(bx - ax);
  const int spanY = -std::abs(by - ay);
  int error = spanX + spanY;
  int cx = ax;
  int cy = ay;
  const std::size_t stride = static_cast<std::size_t>(canvas_.width);
  for (;;) {
    canvas_.pixels[static_cast<std::size_t>(cy) * stride + static_cast<std::size_t>(cx)] = ink;
    if (cx == bx && cy == by) break;
    int doubled = 2 * error;
    if (doubled >= spanY) {
      error += spanY;
      cx += stepX;
    }
    if (doubled <= spanX) {
      error += spanX;
      cy += stepY;
    }
  }
  fonts_->forget(area, nullptr);
  changes_.add(drawn);
}

void CanvasConsole::inputText(std::string_view prompt, char* out, std::size_t capacity) {
  char typed[kEntryCapacity + 1];
  std::size_t length = 0;
  // What is shown is what is used: no character is echoed that out cannot keep.
  const std::size_t room = std::min(kEntryCapacity, (out == nullptr || capacity == 0) ? 0 : capacity - 1);
  print(prompt, false);
  for (;;) {
    std::uint16_t key = waitKey();
    auto character = static_cast<unsigned char>(key & 0xFF);
    if (character == '\r') break;
    if (character == '\b') {
      if (length > 0) {
        // Step back over the last character and blank its cell.
        --length;
        textX_ = sanitise(textX_ - cellWidth());
        print(" ", false);
        textX_ = sanitise(textX_ - cellWidth());
      }
    } else if (character >= 0x20 && character < 0x7F && length < room) {
      typed[length++] = static_cast<char>(character);
      print(std::string_view(&typed[length - 1], 1), false);
    }
  }
  textX_ = 0;
  textY_ = sanitise(textY_ + lineHeight());
  if (capacity == 0 || out == nullptr) return;
  std::memcpy(out, typed, length);
  out[length] = '\0';
}

double CanvasConsole::inputNumber(std::string_view prompt) {
  char typed[kEntryCapacity + 1];
  inputText(prompt, typed, sizeof typed);
  return parseEntryNumber(typed);
}

}  // namespace korbalin
