/*
 * Checks the paths a command is about to write and then writes them. MakeCheckedInput and
 * MakeCheckedOutput pair each path with the words used in error lines, CheckOutputTargets compares
 * files by identity rather than by spelling, and WriteOutputFile turns a failed write into one
 * error line. The check is meant to run before anything is written, as its first refusal ends it.
 */
#include "output_files.h"

#include "tool/tool.h"

namespace {

const char* WriteFailureText(SafeWriteResult result) {
    switch (result) {
    case SafeWriteResult::kWritten:
        break;
    case SafeWriteResult::kNotRegular:
        return kNotRegularFileText;
    case SafeWriteResult::kCantCreate:
        return "cannot create the file (a read-only file, or a folder that takes no new file)";
    case SafeWriteResult::kCantWrite:
        return "cannot write the file (the disk may be full); an earlier file is left as it was";
    case SafeWriteResult::kCantReplace:
        return "cannot replace the file; an earlier file is left as it was";
    }
    return "cannot write the file";
}

// Written directly, never replaced: a device, pipe or terminal.
bool IsDevice(const PathIdentity& identity) {
    // A path that does not exist yet is no device, so two outputs naming the same new file can
    // still be refused as a clash.
    return identity.exists && !identity.regular && !identity.directory;
}

}  // namespace

CheckedInput MakeCheckedInput(std::string what, const std::string& path) {
    return {std::move(what), path, IdentifyPath(path.c_str())};
}

CheckedOutput MakeCheckedOutput(std::string option, const std::string& path) {
    return {std::move(option), path, "not written", "not written: it is a folder",
            "not written: its folder does not exist"};
}

bool CheckOutputTargets(const std::vector<CheckedOutput>& outputs, const std::vector<CheckedInput>& inputs,
                        std::string& err) {
    std::vector<PathIdentity> identities;
    for (const CheckedOutput& output : outputs) {
        // Index i here belongs to outputs[i]; the clash test below relies on that.
        identities.push_back(IdentifyPath(output.path.c_str()));
    }
    for (std::size_t i = 0; i < outputs.size(); ++i) {
        const CheckedOutput& output = outputs[i];
        const PathIdentity& identity = identities[i];
        // The order of the tests picks the message: a folder is reported as a folder before the
        // parent folder is looked at.
        if (identity.directory) {
            AppendError(err, output.path + ": " + output.as_folder);
            return false;
        }
        if (!identity.known) {
            AppendError(err, output.path + ": " + output.no_folder);
            return false;
        }
        // Devices get no exemption here, unlike in the comparison between outputs below.
        for (const CheckedInput& input : inputs) {
            if (SameIdentity(identity, input.identity)) {
                AppendError(err, output.path + ": " + output.refusal + ": it is " + input.what + " " + input.path);
                return false;
            }
        }
        // Looking only at earlier outputs tests each pair once: with three outputs, 1 against 0,
        // then 2 against 0 and 1. The error line carries the later path and the earlier option.
        for (std::size_t k = 0; k < i; ++k) {
            if (!IsDevice(identity) && SameIdentity(identity, identities[k])) {
                AppendError(err, output.path + ": " + output.refusal + ": it is also the " + outputs[k].option +
                                     " output");
                return false;
            }
        }
    }
    return true;
}

bool WriteOutputFile(const std::string& target, const SideFileWriter& writer, std::string& err) {
    const SafeWriteResult result = WriteUserOutput(target.c_str(), writer);
    if (result == SafeWriteResult::kWritten) {
        return true;
    }
    AppendError(err, target + ": " + WriteFailureText(result));
    return false;
}

bool WriteOutputFile(const std::string& target, std::string_view text, std::string& err) {
    // The lambda holds a view and not a copy, so the caller's text must stay alive until the call
    // returns.
    return WriteOutputFile(
        target, [text](SideFile& side) { return WriteToSideFile(side, text.data(), text.size()); }, err);
}
