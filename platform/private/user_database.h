// Users and groups by name or number, as configuration files name them, asked of the user
// database (getpwnam_r, getgrnam_r).
//
// Threads: any.
#pragma once

#include <sys/types.h>

#include <string>

namespace binder_users {

// A number of at most 10 digits below 4294967295 ((uid_t)-1 means "no user"), or false.
bool parseId(const std::string& text, unsigned long* id);

// The user named `name` (a name of the user database; not a number). False if it knows none.
bool lookUpUser(const std::string& name, uid_t* uid, gid_t* primaryGroup = nullptr);
// The primary group of user `uid`. False if the database has no such user.
bool primaryGroupOf(uid_t uid, gid_t* gid);
// The group named `name` (not a number). False if the database knows none.
bool lookUpGroup(const std::string& name, gid_t* gid);

}  // namespace binder_users
