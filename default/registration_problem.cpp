#include "registration_problem.h"

#include <string>

namespace securecamera {

std::string registrationProblem(binder_exception_t exception) {
  switch (exception) {
    case EX_ILLEGAL_STATE:
      return "EX_ILLEGAL_STATE: another running service holds the name, or its socket could not "
             "be made in the service directory";
    case EX_ILLEGAL_ARGUMENT:
      return "EX_ILLEGAL_ARGUMENT: the name is refused, or its socket path is too long for a Unix "
             "socket address (a shorter BINDER_SERVICE_DIR helps)";
    case EX_SECURITY:
      return "EX_SECURITY: the service directory cannot be used by this user, or the service "
             "manager refused this process";
    case EX_NULL_POINTER:
      return "EX_NULL_POINTER: there is no binder to register";
    case EX_TRANSACTION_FAILED:
      return "EX_TRANSACTION_FAILED: the service manager did not answer (with BINDER_DEVICE set, "
             "is binder-servicemanager running?)";
    default:
      // Codes without a text of their own are given by number, so the error line still tells them
      // apart.
      return "binder exception " + std::to_string(exception);
  }
}

std::string lazyRegistrationProblem(binder_status_t status) {
  switch (status) {
    case STATUS_ALREADY_EXISTS:
      return registrationProblem(EX_ILLEGAL_STATE);
    case STATUS_BAD_VALUE:
      return registrationProblem(EX_ILLEGAL_ARGUMENT);
    case STATUS_PERMISSION_DENIED:
      return registrationProblem(EX_SECURITY);
    case STATUS_UNEXPECTED_NULL:
      return registrationProblem(EX_NULL_POINTER);
    case STATUS_FAILED_TRANSACTION:
      return registrationProblem(EX_TRANSACTION_FAILED);
    default:
      return "binder status " + std::to_string(status);
  }
}

}  // namespace securecamera
