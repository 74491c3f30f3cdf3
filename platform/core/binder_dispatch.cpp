#include "binder_dispatch.h"

#include <android/binder_auto_utils.h>
#include <android/binder_parcel.h>
#include <android/binder_parcel_utils.h>
#include <android/binder_shell.h>

#include "binder_class.h"
#include "command_request.h"
#include "seam/interface_token.h"
#include "transaction_codes.h"

namespace binder_host {
namespace {

binder_status_t serveDump(LocalBinder* binder, const AParcel* in) {
  ndk::ScopedFileDescriptor fd;
  binder_status_t status = ndk::AParcel_readRequiredParcelFileDescriptor(in, &fd);
  if (status != STATUS_OK) return status;
  CommandArgs args;
  status = readCommandArgs(in, &args);
  if (status != STATUS_OK) return status;
  AIBinder_onDump onDump = binder->clazz->onDump.load(std::memory_order_acquire);
  if (onDump == nullptr) return STATUS_OK;
  return onDump(binder, fd.get(), args.pointers.data(), static_cast<uint32_t>(args.values.size()));
}

binder_status_t serveShellCommand(LocalBinder* binder, const AParcel* in) {
  ndk::ScopedFileDescriptor fds[3];
  for (ndk::ScopedFileDescriptor& fd : fds) {
    binder_status_t status = ndk::AParcel_readRequiredParcelFileDescriptor(in, &fd);
    if (status != STATUS_OK) return status;
  }
  CommandArgs args;
  binder_status_t status = readCommandArgs(in, &args);
  if (status != STATUS_OK) return status;
  AIBinder_handleShellCommand handle =
      binder->clazz->handleShellCommand.load(std::memory_order_acquire);
  // Like a missing dump handler: a binder without commands accepts none and says nothing.
  if (handle == nullptr) return STATUS_OK;
  return handle(binder, fds[0].get(), fds[1].get(), fds[2].get(), args.pointers.data(),
                static_cast<uint32_t>(args.values.size()));
}

}  // namespace

binder_status_t dispatchLocal(LocalBinder* binder, transaction_code_t code, const AParcel* in,
                              AParcel* out) {
  binder_status_t status = AParcel_setDataPosition(in, 0);
  if (status != STATUS_OK) return status;
  switch (code) {
    case kPingTransaction:
      return STATUS_OK;
    case kInterfaceTransaction: {
      const std::string& descriptor = binder->clazz->descriptor;
      return AParcel_writeString(out, descriptor.data(), static_cast<int32_t>(descriptor.size()));
    }
    case kDumpTransaction:
      return serveDump(binder, in);
    case kShellCommandTransaction:
      return serveShellCommand(binder, in);
    case kExtensionTransaction: {
      AIBinder* extension = binder->extension();
      binder_status_t written = AParcel_writeStrongBinder(out, extension);
      AIBinder_decStrong(extension);
      return written;
    }
    default:
      break;
  }
  if (isInterfaceCode(code) && binder->clazz->interfaceToken.load(std::memory_order_acquire) &&
      !checkInterfaceToken(in, binder->clazz->tokenDescriptor)) {
    return STATUS_BAD_TYPE;
  }
  return binder->clazz->onTransact(binder, code, in, out);
}

}  // namespace binder_host
