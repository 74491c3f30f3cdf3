// Requests of the DUMP and SHELL_COMMAND transactions.
//
// DUMP:          descriptor fd, int32 argument count, then each argument as a String.
// SHELL_COMMAND: descriptors in, out, err, int32 argument count, then each argument as a String.
// Each descriptor is written as AParcel_writeParcelFileDescriptor writes it and read with
// ndk::AParcel_readRequiredParcelFileDescriptor. Neither request carries an interface token: they
// are answered by every binder, whatever its class.
#pragma once

#include <android/binder_parcel.h>

#include <string>
#include <vector>

namespace binder_host {

// Arguments read from a request, with C views for the callbacks.
struct CommandArgs {
  std::vector<std::string> values;
  std::vector<const char*> pointers;  // into `values`; pointers.data() is handed to the callback
};

binder_status_t writeCommandArgs(AParcel* parcel, const char** args, uint32_t count);

// Reads the argument count and the arguments. The count is checked against the bytes left before
// anything is allocated; a null argument is refused.
binder_status_t readCommandArgs(const AParcel* parcel, CommandArgs* args);

}  // namespace binder_host
