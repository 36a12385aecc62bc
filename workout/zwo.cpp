// .zwo workouts: XML whose <workout> element lists the blocks in order. Attribute values are fractions of FTP and
// seconds; element names come in several letter cases in the files riders bring, so they are matched in any case.
#include <algorithm>
#include <cctype>
#include <cmath>
#include <optional>
#include <pugixml.hpp>

#include "route/route.h"
#include "workout/steps.h"
#include "workout/workout.h"

namespace korbalin {
namespace {

// std::equal reads as many characters from `b` as `a` has, so the lengths must match first.
bool sameNoCase(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
         });
}

// The first match wins; with none, the empty attribute returned tests false and has "" as its
// value.
pugi::xml_attribute attributeNoCase(const pugi::xml_node& node, std::string_view name) {
  for (const pugi::xml_attribute& attribute : node.attributes()) {
    if (sameNoCase(attribute.name(), name)) return attribute;
  }
  return {};
}

// Reads one .zwo text into a workout, once. read checks the document and its head, readBlock turns
// each block into steps, and add and texts hand them to addStep and addText, which apply the
// limits. Each helper that can fail writes error_ and returns false, and callers pass that
// straight up, so reading stops at the first fault, with earlier steps still in the workout. The
// workout, content and error text belong to the caller and must outlive the reader.
class ZwoReader {
 public:
  ZwoReader(Workout& workout, std::string_view content, std::string_view sourceName, std::string& error)
      : workout_(workout), content_(content), sourceName_(sourceName), error_(error) {}

  bool read() {
    if (content_.size() > kMaxWorkoutFileBytes) return fail("", "", "plik jest wiekszy niz 4 MiB");
    pugi::xml_document document;
    // load_buffer parses a copy, so content_ stays intact for counting lines later.
    const pugi::xml_parse_result parsed = document.load_buffer(content_.data(), content_.size());
    if (!parsed) {
      return fail(lineText(static_cast<std::size_t>(std::max<std::ptrdiff_t>(parsed.offset, 0))), "",
                  std::string("to nie jest poprawny XML: ") + parsed.description());
    }
    const pugi::xml_node root = document.document_element();
    if (!sameNoCase(root.name(), "workout_file")) {
      return fail(lineOf(root), root.name(), "to nie jest plik treningu .zwo (brak <workout_file>)");
    }
    // The blocks wait until all the root's children have been seen, because sportType may follow
    // the workout element and must be able to refuse the file first. Of several workout elements
    // the last is used.
    std::optional<pugi::xml_node> blocks;
    for (const pugi::xml_node& child : root.children()) {
      if (child.type() != pugi::node_element) continue;
      if (sameNoCase(child.name(), "name")) workout_.name = std::string(trim(child.text().get()));
      if (sameNoCase(child.name(), "sportType") && !sameNoCase(trim(child.text().get()), "bike")) {
        return fail(lineOf(child), "sportType", quoted(trim(child.text().get())) + " - tylko treningi rowerowe");
      }
      if (sameNoCase(child.name(), "workout")) blocks = child;
    }
    if (!blocks) return fail("", "workout", "brak elementu <workout>");
    for (const pugi::xml_node& block : blocks->children()) {
      if (block.type() != pugi::node_element) continue;
      if (!readBlock(block)) return false;
    }
    return finishWorkout(workout_, sourceName_, error_);
  }

 private:
  bool fail(std::string_view where, std::string_view field, std::string_view why) {
    error_ = workoutError(sourceName_, where, field, why);
    return false;
  }

  std::string lineText(std::size_t offset) const {
    // Line numbers count from 1 by the newlines before the offset: two of them give "wiersz 3".
    offset = std::min(offset, content_.size());
    const auto line = 1 + std::count(content_.begin(), content_.begin() + static_cast<std::ptrdiff_t>(offset), '\n');
    return "wiersz " + std::to_string(line);
  }
  std::string lineOf(const pugi::xml_node& node) const {
    return lineText(static_cast<std::size_t>(std::max<std::ptrdiff_t>(node.offset_debug(), 0)));
  }

  // The number in attribute `name`, or fallback when the block has none; false when it is there but no number.
  bool number(const pugi::xml_node& block, std::string_view name, double fallback, double& value) {
    const pugi::xml_attribute attribute = attributeNoCase(block, name);
    if (!attribute) {
      value = fallback;
      return true;
    }
    const std::optional<double> parsed = parseNumberField(attribute.value());
    if (!parsed) return fail(lineOf(block), name, quoted(attribute.value()) + " nie jest liczba");
    value = *parsed;
    return true;
  }
  // Tells a missing attribute from one set to 0, which number's fallback hides.
  bool has(const pugi::xml_node& block, std::string_view name) const {
    return static_cast<bool>(attributeNoCase(block, name));
  }

  // The block's cadence: Cadence, or CadenceLow and CadenceHigh.
  bool cadence(const pugi::xml_node& block, std::string_view name, WorkoutStep& step) {
    double single = 0;
    if (!number(block, name, 0, single)) return false;
    step.cadenceLow = step.cadenceHigh = single;
    // A range replaces the single value, but only for Cadence; CadenceResting stays one value. A
    // low without a high counts as both ends, since a high of 0 under it would be refused by
    // addStep.
    if (name == "Cadence" && has(block, "CadenceLow")) {
      if (!number(block, "CadenceLow", 0, step.cadenceLow)) return false;
      if (!number(block, "CadenceHigh", step.cadenceLow, step.cadenceHigh)) return false;
    }
    return true;
  }

  bool add(const pugi::xml_node& block, const WorkoutStep& step, std::string_view durationField,
           std::string_view targetField, std::string_view cadenceField) {
    return addStep(workout_, step, sourceName_, lineOf(block), {durationField, targetField, cadenceField}, error_);
  }

  // The block's text events, timed from the block's start.
  bool texts(const pugi::xml_node& block, double blockStart) {
    for (const pugi::xml_node& event : block.children()) {
      if (event.type() != pugi::node_element || !sameNoCase(event.name(), "textevent")) continue;
      double offset = 0;
      double duration = 0;
      if (!number(event, "timeoffset", 0, offset) || !number(event, "duration", 0, duration)) return false;
      // `blockStart` is the workout's length before the block was added: at 600 s, an offset of 30
      // shows the text at 630 s. A missing duration goes on as 0, which addText turns into its
      // default, and a missing message is skipped there.
      if (!addText(workout_, blockStart + offset, duration, attributeNoCase(event, "message").value(), sourceName_,
                   lineOf(event), error_)) {
        return false;
      }
    }
    return true;
  }

  bool readBlock(const pugi::xml_node& block) {
    // Taken before any step of the block is added, since add makes the workout longer.
    const double blockStart = workoutSeconds(workout_);
    const std::string_view name = block.name();
    WorkoutStep step;
    // Read for IntervalsT too, where the value is unused but a malformed one still fails. In the
    // other blocks a missing Duration gives 0, which addStep refuses.
    if (!number(block, "Duration", 0, step.durationSeconds)) return false;
    if (sameNoCase(name, "SteadyState") || sameNoCase(name, "SolidState")) {
      // A steady block gives Power, or a low and a high whose middle it holds.
      double low = 0;
      double high = 0;
      // Power wins over the range. PowerLow 0.8 and PowerHigh 1.0 give 0.9; PowerLow alone gives
      // itself.
      if (!number(block, "PowerLow", 0, low) || !number(block, "PowerHigh", low, high)) return false;
      if (!number(block, "Power", (low + high) / 2, step.startTarget)) return false;
      // Needed because the fallback of 0 would pass as a valid target.
      if (!has(block, "Power") && !has(block, "PowerLow")) return fail(lineOf(block), "Power", "brak mocy kroku");
      step.endTarget = step.startTarget;
      if (!cadence(block, "Cadence", step) || !add(block, step, "Duration", "Power", "Cadence")) return false;
    } else if (sameNoCase(name, "Warmup") || sameNoCase(name, "Cooldown") || sameNoCase(name, "Ramp")) {
      if (!has(block, "PowerLow") || !has(block, "PowerHigh")) {
        return fail(lineOf(block), has(block, "PowerLow") ? "PowerHigh" : "PowerLow", "brak mocy kroku");
      }
      double low = 0;
      double high = 0;
      if (!number(block, "PowerLow", 0, low) || !number(block, "PowerHigh", 0, high)) return false;
      step.startTarget = low;
      step.endTarget = high;
      // A cool-down goes down whichever way round its file gives the ends.
      if (sameNoCase(name, "Cooldown") && low < high) std::swap(step.startTarget, step.endTarget);
      // Equal ends make a flat block, stored as steady.
      step.kind = step.startTarget == step.endTarget ? StepKind::Steady : StepKind::Ramp;
      if (!cadence(block, "Cadence", step) || !add(block, step, "Duration", "PowerLow", "Cadence")) return false;
    } else if (sameNoCase(name, "FreeRide") || sameNoCase(name, "MaxEffort")) {
      step.kind = StepKind::FreeRide;
      if (!cadence(block, "Cadence", step) || !add(block, step, "Duration", "", "Cadence")) return false;
    } else if (sameNoCase(name, "IntervalsT")) {
      return intervals(block, blockStart);
    } else {
      return fail(lineOf(block), name, "nieznany element treningu");
    }
    return texts(block, blockStart);
  }

  bool intervals(const pugi::xml_node& block, double blockStart) {
    double repeat = 1;
    WorkoutStep on;
    WorkoutStep off;
    if (!number(block, "Repeat", 1, repeat) || !number(block, "OnDuration", 0, on.durationSeconds) ||
        !number(block, "OffDuration", 0, off.durationSeconds) || !number(block, "OnPower", 0, on.startTarget) ||
        !number(block, "OffPower", 0, off.startTarget)) {
      return false;
    }
    if (!has(block, "OnPower") || !has(block, "OffPower")) {
      return fail(lineOf(block), has(block, "OnPower") ? "OffPower" : "OnPower", "brak mocy kroku");
    }
    // The negated range test also catches NaN, and must come before the cast to int below, which
    // is undefined for values outside int's range. 2.5 passes the range but fails the floor test.
    if (!(repeat >= 1 && repeat <= static_cast<double>(kMaxWorkoutSteps)) || repeat != std::floor(repeat)) {
      return fail(lineOf(block), "Repeat", "liczba powtorzen musi byc cala, od 1 do 2000");
    }
    on.endTarget = on.startTarget;
    off.endTarget = off.startTarget;
    if (!cadence(block, "Cadence", on) || !cadence(block, "CadenceResting", off)) return false;
    // Repeat 5 with 30 s on and 30 s off adds ten steps, 300 s in all. As each repeat adds two
    // steps, addStep's limit of 2000 stops anything over 1000 repeats.
    for (int i = 0; i < static_cast<int>(repeat); ++i) {
      if (!add(block, on, "OnDuration", "OnPower", "Cadence") ||
          !add(block, off, "OffDuration", "OffPower", "CadenceResting")) {
        return false;
      }
    }
    // Called once after the loop: offsets count from the first repeat, not from each one.
    return texts(block, blockStart);
  }

  Workout& workout_;
  std::string_view content_;
  std::string_view sourceName_;
  std::string& error_;
};

}  // namespace

bool parseZwo(Workout& workout, std::string_view content, std::string_view sourceName, WorkoutReport& report) {
  // Cleared here as well as in parseWorkout, for callers that come here directly.
  workout = {};
  return ZwoReader(workout, content, sourceName, report.error).read();
}

}  // namespace korbalin
