// Saving the item's nine settings with the scene and restoring them on load.
#include "../lwo/lwo.h"
#include "../plugin/host_api.h"
#include "record.h"

// Writes each setting under its own key, From through Spot, using the same keys load_settings
// reads back.
void save_settings(const LwoWeightData* record, void* format)
{
    host_api.fxArgSaveInt(format, "From", record->from, 0);
    host_api.fxArgSaveObj(format, "Object", record->object, 0);
    host_api.fxArgSaveString(format, "File", record->file, 0);
    host_api.fxArgSaveInt(format, "Layer", record->layer, 0);
    host_api.fxArgSaveInt(format, "Weight", record->weight, 0);
    host_api.fxArgSaveInt(format, "Invert", record->invert, 0);
    host_api.fxArgSaveDouble(format, "Min", record->min, 0);
    host_api.fxArgSaveDouble(format, "Max", record->max, 0);
    host_api.fxArgSaveObj(format, "Spot", record->spot, 0);
}

// Overwrites the record's fields in place, key by key, with the saved values; the rescan and map
// load run only once all nine values are in, so they see the restored settings rather than the
// defaults from creation.
void load_settings(LwoWeightData* record, void* format)
{
    host_api.fxArgLoadInt(format, "From", &record->from);
    host_api.fxArgLoadObj(format, "Object", &record->object);
    host_api.fxArgLoadString(format, "File", record->file, kPathSize);
    // kPathSize - 1 is the last byte of the 1024-byte buffer.
    record->file[kPathSize - 1] = 0;  // a host that fills the whole buffer still leaves a string
    host_api.fxArgLoadInt(format, "Layer", &record->layer);
    host_api.fxArgLoadInt(format, "Weight", &record->weight);
    host_api.fxArgLoadInt(format, "Invert", &record->invert);
    host_api.fxArgLoadDouble(format, "Min", &record->min);
    host_api.fxArgLoadDouble(format, "Max", &record->max);
    host_api.fxArgLoadObj(format, "Spot", &record->spot);
    // The scan runs before load_weight_map, so the map load works on the layers the scan leaves.
    scan_lwo_file(record);
    load_weight_map(record);
}
