/*
 * Gives names to the four-character codes by which the driver's objects recognise a property
 * request and describe themselves. A request's selector is compared with the `sel` constants in
 * each object's property table and in its ReadProperty and WriteProperty switches, while the `cls`
 * constants are handed to the AudioObject constructor. They are compile-time constants because
 * case labels and constexpr tables need them. Tests spell the same codes out as literals, so a
 * changed code shows up there as a failed read.
 */
#pragma once

// Property selectors, classes and other four-character codes the plug-in answers with.

#include "sonmerith/pluginhost/four_cc.hpp"

#include <cstdint>

namespace sonmerith::driver {

using pluginhost::four_cc;

namespace cls {
// Plug-in and stream both pass this as their base class, next to their own class.
inline constexpr std::uint32_t Object = four_cc("aobj");
inline constexpr std::uint32_t PlugIn = four_cc("aplg");
inline constexpr std::uint32_t Box = four_cc("abox");
inline constexpr std::uint32_t Device = four_cc("adev");
inline constexpr std::uint32_t Stream = four_cc("astr");
inline constexpr std::uint32_t Level = four_cc("levl");
inline constexpr std::uint32_t Volume = four_cc("vlme");
inline constexpr std::uint32_t Boolean = four_cc("togl");
inline constexpr std::uint32_t Mute = four_cc("mute");
inline constexpr std::uint32_t Selector = four_cc("slct");
inline constexpr std::uint32_t DataSource = four_cc("dsrc");
}  // namespace cls

namespace sel {
// Every object.
inline constexpr std::uint32_t BaseClass = four_cc("bcls");
inline constexpr std::uint32_t Class = four_cc("clas");
// The plug-in has SPLUG_OBJECT_UNKNOWN as its owner; a stream has the device.
inline constexpr std::uint32_t Owner = four_cc("stdv");
inline constexpr std::uint32_t Name = four_cc("lnam");
inline constexpr std::uint32_t ModelName = four_cc("lmod");
inline constexpr std::uint32_t Manufacturer = four_cc("lmak");
// The plug-in's answer depends on the acquired flag, and a stream answers an empty list.
inline constexpr std::uint32_t OwnedObjects = four_cc("ownd");
inline constexpr std::uint32_t Identify = four_cc("iden");
inline constexpr std::uint32_t SerialNumber = four_cc("snum");
inline constexpr std::uint32_t FirmwareVersion = four_cc("fwvn");
inline constexpr std::uint32_t ControlList = four_cc("ctrl");
// Plug-in.
inline constexpr std::uint32_t BoxList = four_cc("box#");
inline constexpr std::uint32_t DeviceList = four_cc("dev#");
// Both translations take a string reference as the qualifier and answer an object ID,
// SPLUG_OBJECT_UNKNOWN when the text does not match.
inline constexpr std::uint32_t TranslateUIDToBox = four_cc("uidb");
inline constexpr std::uint32_t TranslateUIDToDevice = four_cc("uidd");
inline constexpr std::uint32_t ResourceBundle = four_cc("rsrc");
// Box.
inline constexpr std::uint32_t BoxUID = four_cc("buid");
inline constexpr std::uint32_t TransportType = four_cc("tran");
inline constexpr std::uint32_t HasAudio = four_cc("bhau");
inline constexpr std::uint32_t HasVideo = four_cc("bhvi");
inline constexpr std::uint32_t HasMIDI = four_cc("bhmi");
inline constexpr std::uint32_t IsProtected = four_cc("bpro");
// While this reads 0, the plug-in lists no device and owns the box alone.
inline constexpr std::uint32_t Acquired = four_cc("bxon");
inline constexpr std::uint32_t AcquisitionFailed = four_cc("bxof");
inline constexpr std::uint32_t BoxDeviceList = four_cc("bdv#");
// Device.
inline constexpr std::uint32_t DeviceUID = four_cc("uid ");
inline constexpr std::uint32_t ModelUID = four_cc("muid");
inline constexpr std::uint32_t RelatedDevices = four_cc("akin");
inline constexpr std::uint32_t ClockDomain = four_cc("clkd");
inline constexpr std::uint32_t DeviceIsAlive = four_cc("livn");
inline constexpr std::uint32_t DeviceIsRunning = four_cc("goin");
inline constexpr std::uint32_t CanBeDefaultDevice = four_cc("dflt");
inline constexpr std::uint32_t CanBeDefaultSystemDevice = four_cc("sflt");
// Listed with the device's selectors, but streams answer it too, with 0 frames.
inline constexpr std::uint32_t Latency = four_cc("ltnc");
inline constexpr std::uint32_t SafetyOffset = four_cc("saft");
inline constexpr std::uint32_t Streams = four_cc("stm#");
// Writing a new supported rate does not switch at once: it asks the host for a configuration
// change, and the value reads back changed after that is performed.
inline constexpr std::uint32_t NominalSampleRate = four_cc("nsrt");
inline constexpr std::uint32_t AvailableNominalSampleRates = four_cc("nsr#");
inline constexpr std::uint32_t Icon = four_cc("icon");
inline constexpr std::uint32_t IsHidden = four_cc("hidn");
inline constexpr std::uint32_t PreferredChannelsForStereo = four_cc("dch2");
inline constexpr std::uint32_t PreferredChannelLayout = four_cc("srnd");
inline constexpr std::uint32_t ZeroTimeStampPeriod = four_cc("ring");
// Stream.
inline constexpr std::uint32_t IsActive = four_cc("sact");
// Answered as a number, 1 for input and 0 for output, not as a four-character code.
inline constexpr std::uint32_t Direction = four_cc("sdir");
inline constexpr std::uint32_t TerminalType = four_cc("term");
inline constexpr std::uint32_t StartingChannel = four_cc("schn");
inline constexpr std::uint32_t VirtualFormat = four_cc("sfmt");
// The trailing space belongs to the code, which needs four characters. Streams treat this selector
// exactly like VirtualFormat, for reads and writes.
inline constexpr std::uint32_t PhysicalFormat = four_cc("pft ");
inline constexpr std::uint32_t AvailableVirtualFormats = four_cc("sfma");
// Answers the same list as AvailableVirtualFormats.
inline constexpr std::uint32_t AvailablePhysicalFormats = four_cc("pfta");
// Controls.
inline constexpr std::uint32_t ControlScope = four_cc("cscp");
inline constexpr std::uint32_t ControlElement = four_cc("celm");
inline constexpr std::uint32_t ScalarValue = four_cc("lcsv");
inline constexpr std::uint32_t DecibelValue = four_cc("lcdv");
inline constexpr std::uint32_t DecibelRange = four_cc("lcdr");
inline constexpr std::uint32_t ConvertScalarToDecibels = four_cc("lcsd");
inline constexpr std::uint32_t ConvertDecibelsToScalar = four_cc("lcds");
// Travels as a 32-bit integer, not as a bool.
inline constexpr std::uint32_t BooleanValue = four_cc("bcvl");
inline constexpr std::uint32_t AvailableItems = four_cc("scai");
inline constexpr std::uint32_t CurrentItem = four_cc("scci");
inline constexpr std::uint32_t ItemName = four_cc("scin");
}  // namespace sel

// Values some properties answer.
inline constexpr std::uint32_t kTransportTypeVirtual = four_cc("virt");
// The input stream's answer to TerminalType; the output stream answers the speaker code.
inline constexpr std::uint32_t kTerminalMicrophone = four_cc("micr");
inline constexpr std::uint32_t kTerminalSpeaker = four_cc("spkr");

}  // namespace sonmerith::driver
