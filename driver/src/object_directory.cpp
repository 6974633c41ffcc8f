/*
 * Holds the single instance of each object and maps an id to it by array index, so the order of
 * kObjects must match the values in ObjectId.
 */
#include "object_directory.hpp"

#include "box_object.hpp"
#include "control_objects.hpp"
#include "device_object.hpp"
#include "object_ids.hpp"
#include "plugin_object.hpp"
#include "stream_object.hpp"

#include <array>

namespace sonmerith::driver {
namespace {

using Direction = ControlObject::Direction;

// Static storage keeps the pointers that FindObject gives out usable without passing ownership to
// the caller.
PlugInObject gPlugIn;
BoxObject gBox;
DeviceObject gDevice;
StreamObject gStreamInput(StreamObject::Direction::Input);
VolumeControl gVolumeInput(Direction::Input);
MuteControl gMuteInput(Direction::Input);
DataSourceControl gDataSourceInput(Direction::Input);
StreamObject gStreamOutput(StreamObject::Direction::Output);
VolumeControl gVolumeOutput(Direction::Output);
MuteControl gMuteOutput(Direction::Output);
DataSourceControl gDataSourceOutput(Direction::Output);

// Indexed by id; id 0 names nothing.
const std::array<AudioObject*, 12> kObjects{
    nullptr,     &gPlugIn,          &gBox,          &gDevice,       &gStreamInput, &gVolumeInput,
    &gMuteInput, &gDataSourceInput, &gStreamOutput, &gVolumeOutput, &gMuteOutput,  &gDataSourceOutput,
};

}  // namespace

// Id 6 gives gMuteInput, 0 gives the null entry, and 12 or more fails the bound check.
AudioObject* FindObject(splug_object_id id) { return id < kObjects.size() ? kObjects[id] : nullptr; }

}  // namespace sonmerith::driver
