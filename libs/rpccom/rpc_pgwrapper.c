/*
 * The PostgreSQL side of the bridge: the C function that the SQL function
 * send_csv_data(p_command varchar, p_data varchar) RETURNS integer calls.
 *
 * The bridge's state (the current connection) lives in the backend process
 * that called it, so it is per session. Two hazards follow, both handled
 * here by ending an open file with "CLOSECSV":
 *  - a transaction that fails between "OPENCSV_" and "CLOSECSV" would leave
 *    the connection open, and the receiver, which serves one connection at
 *    a time, would wait for it while every other session's file queues;
 *  - a session that ends with an open file would drop the connection, which
 *    the receiver takes for a broken sender and stops.
 *
 * Only C here, and nothing that throws: PostgreSQL reports errors by
 * longjmp, and the bridge below never raises one.
 */
#define PGDLLEXPORT __attribute__((visibility("default")))

#include "postgres.h"

#include "access/xact.h"
#include "fmgr.h"
#include "mb/pg_wchar.h"
#include "storage/ipc.h"
#include "utils/builtins.h"
#include "utils/guc.h"

#include "rpc_internal.h"
#include "zel_csvnode.h"
#include "zel_rpccom.h"

PG_MODULE_MAGIC;

PGDLLEXPORT Datum zel_send_csv_data(PG_FUNCTION_ARGS);
PG_FUNCTION_INFO_V1(zel_send_csv_data);

static bool hooksRegistered = false;

/*
 * The CA that a receiver on another host must be verified by: the server's
 * own configuration (postgresql.conf, then a reload; ALTER SYSTEM only from
 * a session that has loaded the module), never a session's, so no client
 * can choose what the module trusts.
 */
static char *csvTlsCa = NULL;

PGDLLEXPORT void _PG_init(void);

/*
 * Another copy of the module loaded into the same server (a second build
 * under another file name) may have defined it already: defining it twice
 * is an error, and the value is read by name at every open either way.
 */
void
_PG_init(void)
{
	int			flags = GetConfigOptionFlags(ZEL_CSV_TLS_CA_SETTING, true);

	if (flags != 0 && (flags & GUC_CUSTOM_PLACEHOLDER) == 0)
		return;
	DefineCustomStringVariable(ZEL_CSV_TLS_CA_SETTING,
							   "CA file that a CSV receiver on another host must be verified by.",
							   "Empty: CSV files go to receivers on this host only.",
							   &csvTlsCa, "", PGC_SIGHUP, GUC_NOT_IN_SAMPLE, NULL, NULL, NULL);
}

/*
 * A failure's text in the server's log as well: on a database host with no
 * log receiver of its own it is the only trace. Only texts that are plain
 * ASCII (a path or command quoted in Shift_JIS stays in the module's own
 * log), so the conversion to the server's encoding cannot fail.
 */
static void noteFailure(void)
{
	const char *text = zelRpcLastFailure();
	const char *p;

	if (text == NULL || *text == '\0')
		return;
	for (p = text; *p != '\0'; p++)
		if ((unsigned char) *p < 0x20 || (unsigned char) *p > 0x7e)
			return;
	ereport(LOG, (errmsg("sendCsvData: %s", text)));
}

static void closeOnAbort(XactEvent event, void *arg)
{
	(void) arg;
	if (event == XACT_EVENT_ABORT || event == XACT_EVENT_PARALLEL_ABORT)
		zelRpcCloseAbandoned("transaction abort");
}

static void closeOnExit(int code, Datum arg)
{
	(void) code;
	(void) arg;
	zelRpcCloseAbandoned("session end");
}

/*
 * The argument as the bytes the receiver writes: Shift_JIS, like every file
 * of the system, whatever the database's own encoding. NULL counts as an
 * empty text (an empty varchar, as the caller meant it). A character that
 * Shift_JIS cannot hold raises an error here, before anything is sent.
 */
static const char *argumentText(FunctionCallInfo fcinfo, int n)
{
	char	   *chars;

	if (PG_ARGISNULL(n))
		return "";
	chars = text_to_cstring(PG_GETARG_TEXT_PP(n));
	return pg_server_to_any(chars, (int) strlen(chars), PG_SJIS);
}

Datum
zel_send_csv_data(PG_FUNCTION_ARGS)
{
	const char *command = argumentText(fcinfo, 0);
	const char *data = argumentText(fcinfo, 1);
	int			result;

	if (!hooksRegistered)
	{
		RegisterXactCallback(closeOnAbort, NULL);
		on_proc_exit(closeOnExit, (Datum) 0);
		hooksRegistered = true;
	}
	/*
	 * The file goes to the node whose worker runs this session, when the
	 * worker said where (zel_csvnode.h); the settings are read for every
	 * open, so a session that changes them is followed at its next file.
	 */
	zelRpcSetReceiverOwner(GetConfigOption(ZEL_CSV_OWNER_SETTING, true, false));
	if (strcmp(command, "OPENCSV_") == 0)
	{
		zelRpcSetReceiver(GetConfigOption(ZEL_CSV_RECEIVER_SETTING, true, false),
						  GetConfigOption(ZEL_CSV_KEY_SETTING, true, false));
		zelRpcSetReceiverCa(GetConfigOption(ZEL_CSV_TLS_CA_SETTING, true, false));
	}
	result = sendCsvData(command, data);
	if (result != 0)
		noteFailure();
	PG_RETURN_INT32(result);
}
