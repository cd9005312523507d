<?php
// A small AICC HACP handler on SQLite, written only for scripts/bench to compare
// qvcmi's CPU per request with: GetParam and PutParam of sessions that the benchmark
// puts in its database (HACP_DB), each change one transaction, synchronous=FULL on a
// WAL journal as qvcmi's, and a log of every exchange in the database and on standard
// error (qvcmi serve --log-exchanges). Run by `php -S` with PHP_CLI_SERVER_WORKERS.

function reply_head($error, $text) {
  return "error=$error\r\nerror_text=$text\r\nversion=2.0\r\n";
}

function open_db() {
  static $db = null;
  if ($db === null) {
    $db = new SQLite3(getenv('HACP_DB'));
    $db->busyTimeout(10000);
    $db->exec('PRAGMA journal_mode=WAL');
    $db->exec('PRAGMA synchronous=FULL');
  }
  return $db;
}

// The sections of an INI text: name (lower case) => list of [key, value] or lines.
function parse_ini($text) {
  $sections = [];
  $current = null;
  foreach (preg_split("/\r\n|\n|\r/", $text) as $line) {
    $trimmed = trim($line);
    if ($trimmed === '') continue;
    if ($trimmed[0] === '[' && substr($trimmed, -1) === ']') {
      $current = strtolower(substr($trimmed, 1, -1));
      if (isset($sections[$current])) return null;
      $sections[$current] = [];
      continue;
    }
    if ($current === null) return null;
    $sections[$current][] = $line;
  }
  return $sections;
}

function log_exchange($db, $session, $command, $request, $reply, $started) {
  $log = $db->prepare('INSERT INTO exchanges(session_id, at_ms, command, request, reply, ' .
                      'duration_ms) VALUES(?, ?, ?, ?, ?, ?)');
  $log->bindValue(1, $session);
  $log->bindValue(2, (int)(microtime(true) * 1000));
  $log->bindValue(3, $command);
  $log->bindValue(4, substr($request, 0, 16384));
  $log->bindValue(5, substr($reply, 0, 16384));
  $log->bindValue(6, (int)((microtime(true) - $started) * 1000));
  $log->execute();
  $error = substr($reply, 6, strpos($reply, "\r\n") - 6);
  error_log(gmdate('Y-m-d H:i:s') . " $command session=" . substr($session, 0, 6) .
            "... error=$error");
}

function answer($fields, $started) {
  $db = open_db();
  $command = strtolower($fields['command'] ?? '');
  $sid = $fields['session_id'] ?? '';
  $find = $db->prepare('SELECT student_id, lesson_id FROM sessions WHERE id = ? AND open = 1');
  $find->bindValue(1, $sid);
  $session = $find->execute()->fetchArray(SQLITE3_ASSOC);
  if ($session === false) return reply_head(3, 'Invalid session id');
  if ($command === 'getparam') {
    $get = $db->prepare('SELECT score, status FROM results WHERE student_id = ? AND lesson_id = ?');
    $get->bindValue(1, $session['student_id']);
    $get->bindValue(2, $session['lesson_id']);
    $row = $get->execute()->fetchArray(SQLITE3_ASSOC) ?: ['score' => '', 'status' => 'not attempted'];
    $reply = reply_head(0, 'Successful') . "aicc_data=\r\n[Core]\r\nStudent_ID=" .
             $session['student_id'] . "\r\nLesson_Status=" . $row['status'] . "\r\nScore=" .
             $row['score'] . "\r\n";
    $db->exec('BEGIN IMMEDIATE');
    log_exchange($db, $sid, 'GetParam', http_build_query($fields), $reply, $started);
    $db->exec('COMMIT');
    return $reply;
  }
  if ($command !== 'putparam') return reply_head(1, 'Invalid command');
  if (!isset($fields['aicc_data'])) return reply_head(1, 'Missing AICC_Data');
  $sections = parse_ini($fields['aicc_data']);
  if ($sections === null) return reply_head(1, 'Malformed AICC_Data: bad section');
  $core = [];
  foreach ($sections['core'] ?? [] as $line) {
    $equals = strpos($line, '=');
    if ($equals === false) return reply_head(1, 'Malformed AICC_Data: no =');
    $core[strtolower(trim(substr($line, 0, $equals)))] = trim(substr($line, $equals + 1));
  }
  $comments = $sections['comments'] ?? [];
  $db->exec('BEGIN IMMEDIATE');
  $put = $db->prepare('INSERT INTO results(student_id, lesson_id, score, status) VALUES(?, ?, ?, ?) ' .
                      'ON CONFLICT(student_id, lesson_id) DO UPDATE SET score = excluded.score, ' .
                      'status = excluded.status');
  $put->bindValue(1, $session['student_id']);
  $put->bindValue(2, $session['lesson_id']);
  $put->bindValue(3, $core['score'] ?? '');
  $put->bindValue(4, $core['lesson_status'] ?? '');
  $put->execute();
  // The lesson resends its whole comments section: only the lines past those stored.
  $count = $db->prepare('SELECT COUNT(*) FROM comments WHERE session_id = ?');
  $count->bindValue(1, $sid);
  $stored = $count->execute()->fetchArray(SQLITE3_NUM)[0];
  $add = $db->prepare('INSERT INTO comments(session_id, position, text) VALUES(?, ?, ?)');
  for ($i = $stored; $i < count($comments); ++$i) {
    $add->bindValue(1, $sid);
    $add->bindValue(2, $i);
    $add->bindValue(3, $comments[$i]);
    $add->execute();
    $add->reset();
  }
  $reply = reply_head(0, 'Successful');
  log_exchange($db, $sid, 'PutParam', http_build_query($fields), $reply, $started);
  $db->exec('COMMIT');
  return $reply;
}

$started = microtime(true);
parse_str(file_get_contents('php://input'), $given);
$fields = array_change_key_case($given, CASE_LOWER);
header('Content-Type: text/plain');
echo answer($fields, $started);
