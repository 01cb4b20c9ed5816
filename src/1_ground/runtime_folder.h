#ifndef PELLUCAM_RUNTIME_FOLDER_H
#define PELLUCAM_RUNTIME_FOLDER_H

// Qt's GUI start asks for the runtime folder (XDG_RUNTIME_DIR), which a shell
// of root's or a cron job often lacks, and warns on standard error. Without
// one, the daemon and the tools name the folder Qt would take (runtime-USER
// in the temporary folder), created private to the user if it is missing, so
// that they print nothing but their own output. A folder that exists but is
// not private to the user is left alone, and Qt's warning about it stands.
// Call it before the application object.
void give_the_toolkit_a_runtime_folder();

#endif
