/*
 * Checks the text made from one shared list of sensor connections: the progress screen drawn into
 * an in-memory console, and the report of devices that were not reached. Both tests read the same
 * constant list, so changing an entry means updating all three expected texts.
 */
#include "control/sensor_screen.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "console/memory_console.h"

namespace korbalin {
namespace {

DeviceProgress device(int rider, SensorKind kind, const char* address, LinkState state, const char* name) {
  return DeviceProgress{SensorRequest{rider, address, kind}, state, name};
}

// Rider 2 comes first so that the expected rows prove sorting by rider, then power, heart rate,
// cadence. The d is written \x64 because a plain d after \xB3 would be read as another hex digit.
const std::vector<DeviceProgress> kDevices = {
    device(2, SensorKind::Power, "E4:5F:01:AA:20:02", LinkState::Searching, ""),
    device(1, SensorKind::HeartRate, "F0:13:C3:5A:77:01", LinkState::Connecting, "Strap \xC5\x81\xC3\xB3\x64\xC5\xBA"),
    device(1, SensorKind::Power, "C8:3A:35:0F:9E:01", LinkState::Ready, "Crank Meter"),
    device(1, SensorKind::Cadence, "D1:7C:44:10:0B:03", LinkState::Resolving, "CADENCE 7"),
};

TEST(DeviceProgressScreen, NamesEachRidersDevicesAndWhichAreReady) {
  MemoryConsole console;
  drawDeviceProgress(kDevices, console);
  EXPECT_EQ(console.printedText(),
            "LACZENIE Z CZUJNIKAMI BLUETOOTH\n"
            "\n"
            "GRACZ 1: C8:3A:35:0F:9E:01 Crank Meter  GOTOWY\n"
            "GRACZ 1 TETNO: F0:13:C3:5A:77:01 Strap ??d?  LACZENIE\n"
            "GRACZ 1 KADENCJA: D1:7C:44:10:0B:03 CADENCE 7  ODCZYT USLUG\n"
            "GRACZ 2: E4:5F:01:AA:20:02  SZUKANIE\n"
            "\n"
            "GOTOWE 1 Z 4, CZEKAM NAJWYZEJ 15 S");
}

TEST(DeviceProgressScreen, TheReportNamesTheDevicesThatDidNotCome) {
  EXPECT_EQ(missedDevices(kDevices, true),
            "Nie polaczono z pasem tetna F0:13:C3:5A:77:01 Strap ??d? (gracz 1)\n"
            "Nie polaczono z czujnikiem kadencji D1:7C:44:10:0B:03 CADENCE 7 (gracz 1)\n"
            "Nie polaczono z urzadzeniem E4:5F:01:AA:20:02 (gracz 2)");
  // With false the name keeps its UTF-8 bytes, and the first line carries no "korbalin: " prefix.
  EXPECT_EQ(missedDevices(kDevices, false),
            "rider 1: heart-rate strap F0:13:C3:5A:77:01 not reached within 15 s (Strap \xC5\x81\xC3\xB3\x64\xC5\xBA)\n"
            "korbalin: rider 1: crank sensor D1:7C:44:10:0B:03 not reached within 15 s (CADENCE 7)\n"
            "korbalin: rider 2: E4:5F:01:AA:20:02 not reached within 15 s");
}

}  // namespace
}  // namespace korbalin
