// FIT workout files: a file_id of type workout, one workout message (its name) and workout_step messages in order.
// Steps are timed (duration type time, in ms) with a power target (a power zone is not ridden: only a custom
// range, 0-1000 meaning percent of FTP and above 1000 watts plus 1000) or an open one (free ride); a repeat step
// sends the rider back to an earlier step a number of times, and is spelt out here into the steps it repeats.
#include <algorithm>
#include <array>
#include <optional>
#include <vector>

#include "ridefile/ridefile.h"
#include "workout/steps.h"
#include "workout/workout.h"

namespace korbalin {
namespace {

constexpr std::uint16_t kFileIdMesg = 0;
constexpr std::uint16_t kWorkoutMesg = 26;
constexpr std::uint16_t kWorkoutStepMesg = 27;
constexpr std::uint8_t kFileIdType = 0;
constexpr std::uint64_t kFileWorkout = 5;
constexpr std::uint8_t kWorkoutName = 8;
constexpr std::uint8_t kStepName = 0;
constexpr std::uint8_t kDurationType = 1;
constexpr std::uint8_t kDurationValue = 2;
constexpr std::uint8_t kTargetType = 3;
constexpr std::uint8_t kTargetValue = 4;
constexpr std::uint8_t kCustomLow = 5;
constexpr std::uint8_t kCustomHigh = 6;
constexpr std::uint8_t kNotes = 8;
constexpr std::uint64_t kDurationTime = 0;
constexpr std::uint64_t kDurationOpen = 5;
constexpr std::uint64_t kDurationRepeatSteps = 6;
constexpr std::uint64_t kTargetCadence = 3;
constexpr std::uint64_t kTargetPower = 4;
constexpr std::uint64_t kTargetOpen = 2;
constexpr double kDurationScale = 1000;       // ms
constexpr std::uint64_t kWattsOffset = 1000;  // custom power above this is watts + 1000
// Reaches just past the .FIT mark in bytes 8 to 11, so read() may index those bytes once the file
// is known to be this long.
constexpr std::size_t kMinHeaderSize = 12;
constexpr std::uint8_t kBaseTypeString = 0x07;
// Counts steps as the file holds them, before repeats are spelt out; the spelt-out steps are held
// to addStep's own limits.
constexpr std::size_t kMaxFitSteps = 1000;  // workout_step messages in one file

struct FieldDefinition {
  std::uint8_t number = 0;
  std::uint8_t size = 0;
  std::uint8_t baseType = 0;
};

// The layout of the data messages of one local type. It stays in force until another definition
// message for the same local type replaces it.
struct Definition {
  bool defined = false;
  bool bigEndian = false;
  std::uint16_t global = 0;
  std::vector<FieldDefinition> fields;
  std::size_t developerBytes = 0;  // developer fields' bytes, skipped
};

// The fields a workout is read from are numbered below this.
constexpr std::size_t kFieldsRead = 16;

// One data message's fields 0-15 as read: a whole number (the first value of an array) or a string.
struct Message {
  std::uint16_t global = 0;
  // An entry is empty both when the message lacks the field and when the field holds its type's
  // invalid value, so readers choose one default for both.
  std::array<std::optional<std::uint64_t>, kFieldsRead> numbers{};
  std::array<std::string, kFieldsRead> strings{};
};

// Only the low five bits of the base type choose the size: 0x84 gives 4, a two-byte number. The
// result is empty when the field is shorter than its type or holds the invalid value.
std::optional<std::uint64_t> valueOf(std::span<const std::uint8_t> bytes, std::uint8_t baseType, bool bigEndian) {
  // The base type's own size; a field holds one value of it or an array, whose first value is taken.
  std::size_t typeSize = 1;
  switch (baseType & 0x1F) {
    case 0x03:
    case 0x04:
    case 0x0B:
      typeSize = 2;
      break;
    case 0x05:
    case 0x06:
    case 0x08:
    case 0x0C:
      typeSize = 4;
      break;
    case 0x09:
    case 0x0E:
    case 0x0F:
    case 0x10:
      typeSize = 8;
      break;
    default:
      typeSize = 1;
  }
  if (bytes.size() < typeSize) return std::nullopt;
  std::uint64_t value = 0;
  for (std::size_t i = 0; i < typeSize; ++i) {
    // The most significant byte is shifted in first in either order: little-endian E8 03 is read
    // from its end and gives 0x03E8, which is 1000.
    const std::size_t at = bigEndian ? i : typeSize - 1 - i;
    value = value << 8 | bytes[at];
  }
  // All ones (or zero for the z types) is the invalid value.
  const std::uint64_t allOnes = typeSize == 8 ? ~std::uint64_t{0} : (std::uint64_t{1} << (typeSize * 8)) - 1;
  const bool zType =
      (baseType & 0x1F) == 0x0A || (baseType & 0x1F) == 0x0B || (baseType & 0x1F) == 0x0C || (baseType & 0x1F) == 0x10;
  // For a plain two-byte type 0xFFFF is missing and 0 is a real value; for a z type 0 is missing
  // and 0xFFFF is real.
  if (zType ? value == 0 : value == allOnes) return std::nullopt;
  return value;
}

// Reads one file once: read() checks the container, then record() walks the messages, handing
// layouts to definition() and data to use(), which sets steps aside in raw_. Only after the walk
// does expandRepeats() turn them into workout steps. The reader holds references and views, so the
// workout, the bytes, the name and the error string must outlive it.
class FitWorkoutReader {
 public:
  FitWorkoutReader(Workout& workout, std::span<const std::uint8_t> content, std::string_view sourceName,
                   std::string& error)
      : workout_(workout), bytes_(content), sourceName_(sourceName), error_(error) {}

  bool read() {
    if (bytes_.size() > kMaxWorkoutFileBytes) return fail("", "", "plik jest wiekszy niz 4 MiB");
    if (bytes_.size() < kMinHeaderSize) return fail("", "", "to nie jest plik FIT (za krotki)");
    const std::size_t headerSize = bytes_[0];
    if (headerSize < kMinHeaderSize || headerSize > bytes_.size() || bytes_[8] != '.' || bytes_[9] != 'F' ||
        bytes_[10] != 'I' || bytes_[11] != 'T') {
      return fail("", "", "to nie jest plik FIT (brak naglowka .FIT)");
    }
    const std::size_t dataSize = std::size_t{bytes_[4]} | std::size_t{bytes_[5]} << 8 | std::size_t{bytes_[6]} << 16 |
                                 std::size_t{bytes_[7]} << 24;
    // headerSize is already known to fit, so the subtractions cannot wrap. The 2 bytes are the
    // file's checksum: a 100-byte file with a 14-byte header may hold at most 84 bytes of data.
    if (dataSize > bytes_.size() - headerSize || bytes_.size() - headerSize - dataSize < 2) {
      return fail("", "", "plik FIT jest uciety");
    }
    // A 12-byte header has no checksum of its own, and a stored 0 means none was computed; both
    // pass, as the file's checksum covers the header too.
    if (headerSize >= 14) {
      const std::uint16_t stored = static_cast<std::uint16_t>(bytes_[12] | bytes_[13] << 8);
      if (stored != 0 && stored != fitCrc(bytes_.first(12))) return fail("", "", "zla suma kontrolna naglowka");
    }
    const std::size_t end = headerSize + dataSize;
    const std::uint16_t fileCrc = static_cast<std::uint16_t>(bytes_[end] | bytes_[end + 1] << 8);
    if (fileCrc != fitCrc(bytes_.first(end))) return fail("", "", "zla suma kontrolna pliku");
    std::size_t at = headerSize;
    // record() takes at least its header byte on each call, so the walk always moves on.
    while (at < end) {
      if (!record(at, end)) return false;
    }
    if (!isWorkout_) return fail("", "file_id.type", "to nie jest plik treningu FIT");
    if (!expandRepeats()) return false;
    return finishWorkout(workout_, sourceName_, error_);
  }

 private:
  bool fail(std::string_view where, std::string_view field, std::string_view why) {
    error_ = workoutError(sourceName_, where, field, why);
    return false;
  }
  bool truncated() { return fail("", "", "plik FIT jest uciety w srodku wiadomosci"); }

  // Expects at below end and keeps it from passing end, which is why the unsigned end - at in the
  // length checks cannot wrap.
  bool record(std::size_t& at, std::size_t end) {
    const std::uint8_t header = bytes_[at++];
    // A compressed time header: a data message of local type 0-3.
    const bool compressed = (header & 0x80) != 0;
    // A compressed header keeps the local type in bits 5 and 6: 0xA3 shifted by 5 is 5, masked to
    // 1. Its low five bits, a time offset, are not used.
    const std::uint8_t local = compressed ? (header >> 5 & 0x03) : (header & 0x0F);
    if (!compressed && (header & 0x40) != 0) return definition(at, end, local, (header & 0x20) != 0);
    const Definition& definition = definitions_[local];
    if (!definition.defined) return fail("", "", "wiadomosc bez definicji");
    Message message;
    message.global = definition.global;
    for (const FieldDefinition& field : definition.fields) {
      if (end - at < field.size) return truncated();
      const std::span<const std::uint8_t> value = bytes_.subspan(at, field.size);
      // Keeps the field number within Message's arrays; the bytes are still stepped over below, or
      // the next field would be read from the wrong place.
      if (field.number >= kFieldsRead) {
        // A field no workout needs, such as the message index.
      } else if ((field.baseType & 0x1F) == kBaseTypeString) {
        // Without a zero byte the string takes the whole field.
        const auto nul = std::find(value.begin(), value.end(), std::uint8_t{0});
        message.strings[field.number].assign(value.begin(), nul);
      } else {
        message.numbers[field.number] = valueOf(value, field.baseType, definition.bigEndian);
      }
      at += field.size;
    }
    if (end - at < definition.developerBytes) return truncated();
    at += definition.developerBytes;
    return use(message);
  }

  bool definition(std::size_t& at, std::size_t end, std::uint8_t local, bool developer) {
    if (end - at < 5) return truncated();
    Definition& definition = definitions_[local];
    // Clears the earlier layout first, since fields and developerBytes are appended to and summed
    // below.
    definition = {};
    definition.bigEndian = bytes_[at + 1] == 1;
    definition.global = definition.bigEndian ? static_cast<std::uint16_t>(bytes_[at + 2] << 8 | bytes_[at + 3])
                                             : static_cast<std::uint16_t>(bytes_[at + 2] | bytes_[at + 3] << 8);
    const std::size_t count = bytes_[at + 4];
    at += 5;
    if (end - at < count * 3) return truncated();
    for (std::size_t i = 0; i < count; ++i, at += 3) {
      definition.fields.push_back({bytes_[at], bytes_[at + 1], bytes_[at + 2]});
    }
    if (developer) {
      if (end - at < 1) return truncated();
      const std::size_t developerCount = bytes_[at++];
      if (end - at < developerCount * 3) return truncated();
      // Of each three-byte developer entry only the middle byte, the size, is needed to step over
      // the data later.
      for (std::size_t i = 0; i < developerCount; ++i, at += 3) definition.developerBytes += bytes_[at + 1];
    }
    definition.defined = true;
    return true;
  }

  bool use(const Message& message) {
    if (message.global == kFileIdMesg) {
      // A missing type compares unequal and so counts as no workout. Each file_id message sets the
      // flag anew, and the last one decides.
      isWorkout_ = message.numbers[kFileIdType] == kFileWorkout;
    } else if (message.global == kWorkoutMesg) {
      workout_.name = message.strings[kWorkoutName];
    } else if (message.global == kWorkoutStepMesg) {
      if (raw_.size() >= kMaxFitSteps) return fail("", "", "trening ma wiecej niz 1000 krokow w pliku");
      raw_.push_back(message);
    }
    return true;
  }

  // The steps in the file's order, with each repeat step spelt out into copies of the steps it repeats.
  bool expandRepeats() {
    // Where each of the file's steps begins among the spelt-out steps.
    std::vector<std::size_t> startOf;
    for (std::size_t index = 0; index < raw_.size(); ++index) {
      const Message& message = raw_[index];
      const std::string where = "krok " + std::to_string(index);
      // Repeat steps get an entry too, which keeps startOf indexed by the file's step numbers. For
      // A, B, three times from step 0, then C, it ends as 0, 1, 2, 6.
      startOf.push_back(workout_.steps.size());
      const std::uint64_t durationType = message.numbers[kDurationType].value_or(kDurationOpen);
      const std::optional<std::uint64_t> durationValue = message.numbers[kDurationValue];
      if (durationType == kDurationRepeatSteps) {
        // A missing value stands for the step's own index, which the next check refuses. What
        // passes is below index, so startOf[back] exists.
        const std::uint64_t back = durationValue.value_or(index);
        const std::uint64_t times = message.numbers[kTargetValue].value_or(0);
        if (back >= index) return fail(where, "duration_value", "powtorzenie musi wracac do wczesniejszego kroku");
        if (times < 1 || times > kMaxWorkoutSteps) {
          return fail(where, "target_value", "liczba powtorzen musi byc od 1 do 2000");
        }
        // A copy, because addStep grows workout_.steps and may move its storage. It holds steps
        // already spelt out, so repeats nest: A, twice from 0, then three times from 0 gives six
        // A's.
        const std::vector<WorkoutStep> repeated(workout_.steps.begin() + static_cast<std::ptrdiff_t>(startOf[back]),
                                                workout_.steps.end());
        // Counts from 1 because the first ride through is already in the list; times 1 adds
        // nothing.
        for (std::uint64_t copy = 1; copy < times; ++copy) {
          for (const WorkoutStep& step : repeated) {
            if (!addStep(workout_, step, sourceName_, where, {"duration_value", "target_value", ""}, error_)) {
              return false;
            }
          }
        }
        continue;
      }
      // A missing duration type was read as open above and is refused here as well.
      if (durationType != kDurationTime) {
        return fail(where, "duration_type", "tylko kroki na czas");
      }
      WorkoutStep step;
      // 300000 ms gives 300 s. A missing value gives 0, which addStep refuses.
      step.durationSeconds = static_cast<double>(durationValue.value_or(0)) / kDurationScale;
      const std::uint64_t targetType = message.numbers[kTargetType].value_or(kTargetOpen);
      if (targetType == kTargetPower) {
        // Any value but 0 names a power zone; 0 or a missing value means the custom range read
        // below.
        if (message.numbers[kTargetValue].value_or(0) != 0) {
          return fail(where, "target_value", "strefy mocy nie sa obslugiwane, tylko moc wlasna (custom)");
        }
        const std::optional<std::uint64_t> low = message.numbers[kCustomLow];
        const std::optional<std::uint64_t> high = message.numbers[kCustomHigh];
        if (!low || !high)
          return fail(where, low ? "custom_target_value_high" : "custom_target_value_low", "brak mocy kroku");
        // Both ends must lie on the same side of 1000, as their mean is taken next: 900 with 1250
        // is refused, while 1000 itself still counts as percent.
        if ((*low > kWattsOffset) != (*high > kWattsOffset)) {
          return fail(where, "custom_target_value_high", "granice mocy w roznych jednostkach");
        }
        const bool watts = *low > kWattsOffset;
        step.unit = watts ? TargetUnit::Watts : TargetUnit::FtpFraction;
        const double middle = (static_cast<double>(*low) + static_cast<double>(*high)) / 2;
        // The range becomes one steady target, its middle: 1200 to 1240 gives 1220 - 1000 = 220 W,
        // and 88 to 92 gives 0.9 of FTP.
        step.startTarget = step.endTarget = watts ? middle - static_cast<double>(kWattsOffset) : middle / 100;
      } else if (targetType == kTargetOpen || targetType == kTargetCadence) {
        step.kind = StepKind::FreeRide;
        if (targetType == kTargetCadence) {
          step.cadenceLow = static_cast<double>(message.numbers[kCustomLow].value_or(0));
          step.cadenceHigh = static_cast<double>(message.numbers[kCustomHigh].value_or(0));
        }
      } else {
        return fail(where, "target_type", "tylko cele mocy, kadencji lub bez celu");
      }
      if (!addStep(workout_, step, sourceName_, where,
                   {"duration_value", "custom_target_value_low", "custom_target_value_low"}, error_)) {
        return false;
      }
      // The step is already in the workout, so its own length is taken off the total: 900 s in all
      // less a 300 s step starts the text at 600 s.
      const double stepStart = workoutSeconds(workout_) - step.durationSeconds;
      // The notes win over the step's name; with both empty addText leaves the text out.
      const std::string& text = message.strings[kNotes].empty() ? message.strings[kStepName] : message.strings[kNotes];
      if (!addText(workout_, stepStart, 0, text, sourceName_, where, error_)) return false;
    }
    return true;
  }

  Workout& workout_;
  std::span<const std::uint8_t> bytes_;
  std::string_view sourceName_;
  std::string& error_;
  // One entry for each value of the four-bit local type, so record() can index it without a check.
  std::array<Definition, 16> definitions_{};
  std::vector<Message> raw_;
  bool isWorkout_ = false;
};

}  // namespace

// The workout is emptied first and filled as reading goes on, so after a refusal it may hold a
// name and some steps; callers must go by the result.
bool parseFitWorkout(Workout& workout, std::span<const std::uint8_t> content, std::string_view sourceName,
                     WorkoutReport& report) {
  workout = {};
  return FitWorkoutReader(workout, content, sourceName, report.error).read();
}

}  // namespace korbalin
