// Our small layer over the host's services.
#ifndef KM_PLATFORM_H
#define KM_PLATFORM_H

// Directories and files.
bool platformpathexists(const char *path); // any kind of entry
bool platformcreatedir(const char *path);
// Calls found with each name in pattern's directory that matches its last segment ('*' and '?'
// wildcards; "." and ".." never appear); false when nothing matched or the directory cannot be read.
bool platformlistdir(const char *pattern, void (*found)(const char *name, void *context), void *context);
bool wildcardmatch(const char *pattern, const char *name);

// Clipboard: the clipboard's text as an owned string (new[], freed with freestring); null without a display, an owner or text.
// Waits a bounded time for the owner's answer.
char *platformclipboardtext();

// Clock.
unsigned int platformtimeseconds(); // wall-clock seconds

// Fatal errors: the text always goes to stderr; a dialog with an OK button is shown and waited for
// only when an X display is there and KM_MESSAGEBOX is not "0", KM_NO_MESSAGEBOX and CI are unset.
void platformmessagebox(const char *title, const char *text);

#endif
