// The file that a Windows server key names. A class whose DLL or program was deleted (by an
// uninstaller that left the registration behind) stays registered, and activating it fails with
// "Class not registered" as for an unregistered class; the list marks such a file.
#ifndef TAGSIFT_SERVERS_LIST_SERVER_FILE_H_
#define TAGSIFT_SERVERS_LIST_SERVER_FILE_H_

#include <vector>

#include "platform/com.h"
#include "servers_list/registered_classes.h"

// The names that Windows may give the file of a server key's text, any of which serves.
// InprocServer32 holds the DLL's path, which some installers put in quotes. LocalServer32 holds a
// command line: a quoted program is the text inside the quotes; an unquoted one, as installers
// write a path with blanks, is each text up to a blank and then the whole, as CreateProcess tries
// them, each also with ".exe" where its last part has no extension. None for an empty text.
std::vector<OleString> WindowsServerFileNames(ClassServer::Kind kind, const OleString& text);

#endif  // TAGSIFT_SERVERS_LIST_SERVER_FILE_H_
