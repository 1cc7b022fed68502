// Names and sizes of the kernel objects the server processes share. The
// platform layer puts every name into the namespace of the installation root.
#ifndef ZEL_INCLUDE_ZEL_OBJECTS_H
#define ZEL_INCLUDE_ZEL_OBJECTS_H

namespace zel {

// A random key drawn by zelEscort at every start, below the installation root
// (0600, in the closed run/ folder). It is part of every object name, so
// another account can neither compute a name nor create one first.
constexpr char kObjectKeyRel[] = "run/objects.key";
constexpr int kObjectKeyBytes = 16;

// Created by zelEscort at its start, live while it runs.
constexpr char kShmControlName[] = "SHM_SPACE_M";
constexpr char kShmDataName[] = "SHM_SPACE_D";
constexpr char kJobSemName[] = "zelJobSem";  // one count per queued request or stop order
constexpr int kJobSemInitial = 0;
constexpr int kJobSemMax = 100;
constexpr char kShmSemName[] = "zelShmSem";  // the queue lock
constexpr int kShmSemInitial = 1;
constexpr int kShmSemMax = 1;
constexpr char kSessionEventFormat[] = "SES%05d";  // one per session number
constexpr int kSessionCount = 100;                 // session numbers 0..99
// Sessions job requests may hold at once; the others are kept for the
// status, record and stop commands, so those are served under any load.
constexpr int kJobSessionMax = kSessionCount - 4;

// Created by zelExecJob, one per worker.
constexpr char kJobEventFormat[] = "job_event%03d";
constexpr char kJobPipeFormat[] = "run/ZELP%03d";    // below the installation root
constexpr char kWorkerJobsName[] = "zelWorkerJobs";  // zel_workerjobs.h
constexpr int kWorkerMin = 1;
constexpr int kWorkerMax = 10;

}  // namespace zel

#endif
