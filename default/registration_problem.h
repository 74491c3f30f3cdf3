// Why AServiceManager_addService refused the service's name, in words for its error line.
#pragma once

#include <android/binder_status.h>

#include <string>

namespace securecamera {

// "EX_ILLEGAL_STATE: the name is taken ...": the exception's name and what it means when this
// service registers, over the socket transport or the kernel driver's service manager.
std::string registrationProblem(binder_exception_t exception);

// The same for AServiceManager_registerLazyService, which says it with a status: the status the
// platform gives for each of those exceptions, in the same words.
std::string lazyRegistrationProblem(binder_status_t status);

}  // namespace securecamera
