/*
 * Refuses map options that contradict or lack one another; the first broken rule fills the error
 * text and ends the check, and on success the text stays untouched.
 */
#include "map_options.h"

bool CheckMapOptions(const MapOptions& options, bool listing, std::string& error) {
    if (listing && (options.Any() || options.replace_comments || options.remap_given)) {
        error = "--listing cannot be combined with the map options";
        return false;
    }
    if (options.replace_comments && options.import_map.empty()) {
        error = "--replace-comments needs --import-map";
        return false;
    }
    if (options.remap_given && options.export_map.empty()) {
        error = "--remap needs --export-map";
        return false;
    }
    return true;
}
