#!/usr/bin/env bash
# Stress test of the save of the record file, against a built program.
#
#   scripts/save-stress.sh PROGRAM
#
# 1. Volume: rounds of many runs started at once in one folder, each typing
#    a few names of its own and saving; once with a plain record (the new
#    record is renamed into place) and once with a record that has a second
#    hard link (it is rewritten in place through a journal).  After every
#    round the record must hold every name saved so far exactly once, in
#    byte order, with the right count; each run must end with status 0 and
#    no failure report; nothing but the record may be left in the folder.
# 2. Kills: a run saving a few names into a record of some 2,000 names is
#    killed with SIGKILL a random number of microseconds after it is given
#    the "y" to "Save new data?", while listing-only runs read the record
#    beside it in a loop.  Its replies come through a FIFO, and the answer
#    is given only once the run waits for it (it sleeps reading its
#    standard input, having read every earlier reply), so that the kill
#    lands in or near the save.  After each kill the record must be the
#    old one or the new one byte for byte, every listing run must have
#    listed the old or the new record whole, and a following listing-only
#    run must list the record whole and leave no journal or new file.
#
# Needs bash 5 (EPOCHREALTIME) and Linux's /proc/PID/{stat,syscall,io},
# through which part 2 sees that the run waits for a reply.
#
# Each part prints one figure line; the exit status is 1 when any check
# failed, 2 for a wrong call.  The scratch folder is removed on success and
# kept (and named) when a check failed, or always with QB_STRESS_KEEP=1.
#
# The sizes can be changed through the environment:
#   QB_STRESS_RUNS (50)      runs at once in a round of part 1
#   QB_STRESS_ROUNDS (10)    rounds of part 1
#   QB_STRESS_NAMES (4)      names typed by each run of part 1
#   QB_STRESS_KILLS (300)    kills of part 2, for each way
#   QB_STRESS_BASE (2000)    names in the record at the start of part 2
#   QB_STRESS_ADD (3)        names typed by each killed run of part 2
#   QB_STRESS_DELAY_US (1000) the kill comes 0 to this many microseconds
#                            after the answer to "Save new data?" (a save of
#                            2,000 names on a local disk takes well under 1 ms,
#                            and a run that is not killed ends within ~1 ms)
#   QB_STRESS_READERS (2)    listing loops beside each killed run
set -eu

if [ $# -ne 1 ] || [ ! -x "$1" ]; then
  echo "usage: $0 PROGRAM   (the quillbox executable)" >&2
  exit 2
fi
case $1 in
  /*) prog=$1 ;;
  *) prog=$PWD/$1 ;;
esac

runs=${QB_STRESS_RUNS:-50}
rounds=${QB_STRESS_ROUNDS:-10}
names_per_run=${QB_STRESS_NAMES:-4}
kills=${QB_STRESS_KILLS:-300}
base=${QB_STRESS_BASE:-2000}
add=${QB_STRESS_ADD:-3}
delay_us=${QB_STRESS_DELAY_US:-1000}
readers=${QB_STRESS_READERS:-2}

# The record takes at most 3000 names; the last few bring up warnings that
# change the screens, so part 2 stays below them.
if [ $((base + kills * add)) -gt 2990 ]; then
  echo "$0: QB_STRESS_BASE + QB_STRESS_KILLS * QB_STRESS_ADD must stay at or below 2990" >&2
  exit 2
fi
if [ $((runs * rounds * names_per_run)) -gt 2990 ] || [ "$names_per_run" -gt 200 ]; then
  echo "$0: part 1 would pass the record's or a run's limit of names" >&2
  exit 2
fi

export LC_ALL=C
work=$(mktemp -d "${TMPDIR:-/tmp}/qb-save-stress.XXXXXX")
problems=0
finish() {
  local status=$?
  if [ "$problems" -eq 0 ] && [ "$status" -eq 0 ] && [ "${QB_STRESS_KEEP:-0}" != 1 ]; then
    rm -rf "$work"
  else
    echo "scratch folder kept: $work"
  fi
}
trap finish EXIT

# problem MESSAGE: counts a failed check and shows the first ones.
problem() {
  problems=$((problems + 1))
  if [ "$problems" -le 20 ]; then echo "FAIL: $*"; fi
  if [ "$problems" -eq 21 ]; then echo "FAIL: (further failures not shown)"; fi
}

# A FIFO held open at both ends never has data: a read from it with a
# timeout is a sleep of a fraction of a millisecond without a new process.
mkfifo "$work/sleep.fifo"
exec 7<>"$work/sleep.fifo"
pause_us() {
  local t
  printf -v t '%d.%06d' $(($1 / 1000000)) $(($1 % 1000000))
  read -r -t "$t" -u 7 _ || true
}

now() { echo "$EPOCHREALTIME"; }
seconds_since() { awk -v a="$1" -v b="$EPOCHREALTIME" 'BEGIN { printf "%.1f", b - a }'; }

# encode NAMES_FILE: the record file holding those names (already sorted),
# as the program writes it.
encode() {
  awk 'BEGIN { ORS = "\r\n" }
       { names[NR] = $0 }
       END { print "\"Downloads\""; print NR; for (i = 1; i <= NR; i++) print "\"" names[i] "\"" }' "$1"
}

# reported TRANSCRIPT: true when the transcript shows a failure report or
# the load's notice, printing the first such line.
reported() {
  grep -m1 -E ' in line [0-9]+ of module |Fatal error in data entry' "$1"
}

# listing TRANSCRIPT NAMES_OUT: reads a listing-only run's transcript and
# prints "LOADED LISTED VERDICT": the count of the welcome screen, the
# highest number listed, and "ok" or what is wrong with the listing (a
# number missing or twice, pages that disagree on the count).  The names
# go to NAMES_OUT in the order of their numbers.
listing() {
  awk -v out="$2" '
    /^You have recorded [0-9]+ files\./ { if (loaded == "") loaded = $4 }
    / files have been recorded\./ {
      n = $0; sub(/ files have been recorded\..*/, "", n); sub(/.* /, "", n)
      if (paged == "") paged = n; else if (paged != n) bad = "pages-disagree"
    }
    /^[0-9]+ +[^ ]/ {
      if (NF % 2) { bad = "odd-row"; next }
      for (i = 1; i < NF; i += 2) {
        if ($i !~ /^[0-9]+$/) { bad = "bad-row"; continue }
        if ($i in name) bad = "number-twice"
        name[$i] = $(i + 1)
        if ($i + 0 > top) top = $i + 0
      }
    }
    END {
      printf "" > out
      for (i = 1; i <= top; i++) {
        if (!(i in name)) bad = "number-missing"
        print name[i] > out
      }
      if (paged != "" && paged + 0 != top) bad = "count-" paged "-listed-" top
      if (loaded == "") bad = "no-welcome"
      print (loaded == "" ? "-" : loaded), top + 0, (bad == "" ? "ok" : bad)
    }' "$1"
}

# leftovers FOLDER EXPECTED...: the names in FOLDER besides the expected
# ones, on one line.
leftovers() {
  local folder=$1 f e extra=""
  shift
  for f in "$folder"/* "$folder"/.[!.]* "$folder"/..?*; do
    [ -e "$f" ] || [ -L "$f" ] || continue
    f=${f##*/}
    for e in "$@"; do [ "$f" = "$e" ] && continue 2; done
    extra="$extra $f"
  done
  echo "${extra# }"
}

# start_folder DIR WAY NAMES_FILE: the record with those names, and for the
# journal way a second hard link to it.
start_folder() {
  mkdir -p "$1"
  encode "$3" >"$1/qbox11.qbl"
  if [ "$2" = journal ]; then ln "$1/qbox11.qbl" "$1/other.qbl"; fi
}

# way_kept DIR WAY INODE: checks that the record is still what the way
# keeps: one link (rename), or the same file as other.qbl (journal).
way_kept() {
  local ino links other
  read -r ino links < <(stat -c '%i %h' "$1/qbox11.qbl")
  if [ "$2" = journal ]; then
    other=$(stat -c '%i' "$1/other.qbl")
    if [ "$ino" != "$3" ] || [ "$other" != "$3" ] || [ "$links" != 2 ]; then
      problem "$2: the record lost its second link (inode $ino, links $links, other.qbl $other)"
      return 1
    fi
  elif [ "$links" != 1 ]; then
    problem "$2: the record has $links links"
    return 1
  fi
}

listing_replies=$work/listing.in
{
  printf '\ny\n'
  for _ in $(seq 60); do printf '\n'; done
} >"$listing_replies"

# ---------------------------------------------------------------- part 1

# volume_part WAY: the rounds of part 1 in a folder of their own.
volume_part() {
  local way=$1
  local dir=$work/volume-$way logs=$work/volume-$way.logs
  local started round r k name ino rc merged=0 failed_runs=0 i
  local -a pids
  mkdir -p "$logs"
  : >"$logs/empty"
  start_folder "$dir" "$way" "$logs/empty"
  ino=$(stat -c '%i' "$dir/qbox11.qbl")
  : >"$logs/all.names"
  started=$(now)
  cd "$dir"
  for round in $(seq "$rounds"); do
    for r in $(seq "$runs"); do
      : >"$logs/$round.$r.in"
      for k in $(seq "$names_per_run"); do
        printf -v name 'v%02d%02d%d.txt' "$round" "$r" "$k"
        echo "$name" >>"$logs/$round.$r.in"
        echo "${name^^}" >>"$logs/all.names"
      done
      printf '\ny\ny\nn\n' >>"$logs/$round.$r.in"
    done
    pids=()
    for r in $(seq "$runs"); do
      "$prog" <"$logs/$round.$r.in" >"$logs/$round.$r.out" 2>"$logs/$round.$r.err" &
      pids[r]=$!
    done
    for r in $(seq "$runs"); do
      if wait "${pids[r]}"; then rc=0; else rc=$?; fi
      if [ "$rc" -ne 0 ] || reported "$logs/$round.$r.out" >/dev/null ||
        ! grep -q '^Save new data? y$' "$logs/$round.$r.out" ||
        ! grep -q '^End of program\.$' "$logs/$round.$r.out"; then
        failed_runs=$((failed_runs + 1))
        problem "$way: round $round run $r: status $rc, $(reported "$logs/$round.$r.out" || echo 'transcript incomplete') ($logs/$round.$r.out)"
      fi
      if grep -q 'was changed since it was loaded; its names were kept\.' "$logs/$round.$r.out"; then
        merged=$((merged + 1))
      fi
    done
    sort "$logs/all.names" >"$logs/expected.names"
    encode "$logs/expected.names" >"$logs/expected.qbl"
    if ! cmp -s "$logs/expected.qbl" qbox11.qbl; then
      cp qbox11.qbl "$logs/after-round-$round.qbl"
      problem "$way: after round $round the record is not the $(wc -l <"$logs/expected.names") names saved so far (see $logs/after-round-$round.qbl, $logs/expected.qbl)"
    fi
    i=$(leftovers . qbox11.qbl other.qbl)
    if [ -n "$i" ]; then problem "$way: left in the folder after round $round: $i"; fi
    way_kept . "$way" "$ino" || true
  done
  cd "$work"
  echo "volume $way: $((runs * rounds)) runs ($runs at once x $rounds rounds), $(wc -l <"$logs/expected.names") names typed, record holds $(sed -n 2p "$dir/qbox11.qbl" | tr -d '\r'), $merged runs merged, $failed_runs runs failed, $(seconds_since "$started") s"
}

# ---------------------------------------------------------------- part 2

# reader_loop DIR LOGS TAG: listing-only runs one after another until the
# file LOGS/stop appears (at least one); each run's status goes to
# TAG.N.rc and its transcript to TAG.N.out.
reader_loop() {
  local dir=$1 logs=$2 tag=$3 n=0 rc
  cd "$dir"
  while :; do
    n=$((n + 1))
    if "$prog" <"$listing_replies" >"$logs/$tag.$n.out" 2>/dev/null; then rc=0; else rc=$?; fi
    echo "$rc" >"$logs/$tag.$n.rc"
    [ ! -e "$logs/stop" ] || break
  done
}

# proc_waiting PID: true when the process sleeps in a read of its standard
# input; sets rchar to the bytes it has read so far.
proc_waiting() {
  local stat state sc_nr sc_fd key value
  rchar=0
  read -r stat 2>/dev/null <"/proc/$1/stat" || return 1
  state=${stat##*) }
  state=${state%% *}
  [ "$state" = S ] || return 1
  read -r sc_nr sc_fd _ 2>/dev/null <"/proc/$1/syscall" || return 1
  [ "$sc_nr" = 0 ] && [ "$sc_fd" = 0x0 ] || return 1
  while read -r key value; do
    if [ "$key" = rchar: ]; then rchar=$value; fi
  done 2>/dev/null <"/proc/$1/io"
}

# wait_for_reply PID BYTES: waits (up to 10 s) until the process has read
# at least BYTES and sleeps reading its standard input; sets rchar.
wait_for_reply() {
  local tries=0
  while ! proc_waiting "$1" || [ "$rchar" -lt "$2" ]; do
    tries=$((tries + 1))
    if [ "$tries" -gt 50000 ] || [ ! -e "/proc/$1" ]; then return 1; fi
    pause_us 200
  done
}

# Ends the killed run that did not reach its question, and the listing
# loops beside it (kill_part's pid, logs and loops, seen through bash's
# dynamic scope).
give_up_run() {
  exec 3>&-
  kill -KILL "$pid" 2>/dev/null || true
  wait "$pid" 2>/dev/null || true
  touch "$logs/stop"
  wait "${loops[@]}" || true
}

# kill_part WAY: the kills of part 2 in a folder of their own.
kill_part() {
  local way=$1
  local dir=$work/kills-$way logs=$work/kills-$way.logs
  local started it j k name pid rc saver_rc rc_checker ino d replies r f verdict loaded top
  local old_count new_count left_before extra listed stopped=0
  local kept_old=0 got_new=0 finished=0 listing_runs=0 saw_old=0 saw_new=0 tmp_seen=0 journal_seen=0
  local -a loops
  mkdir -p "$logs"
  for k in $(seq "$base"); do printf 'F%05d.ZIP\n' $((k * 2)); done >"$logs/cur.names"
  start_folder "$dir" "$way" "$logs/cur.names"
  ino=$(stat -c '%i' "$dir/qbox11.qbl")
  mkfifo "$logs/saver.fifo"
  started=$(now)
  cd "$dir"
  for it in $(seq "$kills"); do
    # The names of this kill sort among the old ones: odd numbers with a
    # suffix, each used once.
    replies=""
    cp "$logs/cur.names" "$logs/new.names.unsorted"
    for j in $(seq "$add"); do
      k=$(((it - 1) * add + j))
      printf -v name 'f%05dx.zip' $(((k * 37) % 4000 * 2 + 1))
      replies="$replies$name"$'\n'
      echo "${name^^}" >>"$logs/new.names.unsorted"
    done
    sort -u "$logs/new.names.unsorted" >"$logs/new.names"
    encode "$logs/cur.names" >"$logs/old.qbl"
    encode "$logs/new.names" >"$logs/new.qbl"
    old_count=$(wc -l <"$logs/cur.names")
    new_count=$(wc -l <"$logs/new.names")
    if [ "$new_count" -ne $((old_count + add)) ]; then
      problem "$way: kill $it: the test's own names collide"
      break
    fi

    rm -f "$logs"/r*.*.out "$logs"/r*.*.rc "$logs/stop"
    loops=()
    for r in $(seq "$readers"); do
      reader_loop "$dir" "$logs" "r$r" &
      loops[r]=$!
    done

    "$prog" <"$logs/saver.fifo" >"$logs/saver.out" 2>/dev/null &
    pid=$!
    exec 3>"$logs/saver.fifo"
    if ! wait_for_reply "$pid" 0; then
      problem "$way: kill $it: the run never asked for the first name"
      give_up_run
      break
    fi
    replies="$replies"$'\ny\n'
    printf '%s' "$replies" >&3
    if ! wait_for_reply "$pid" $((rchar + ${#replies})); then
      problem "$way: kill $it: the run never asked \"Save new data?\""
      give_up_run
      break
    fi
    d=$(((RANDOM * 32768 + RANDOM) % (delay_us + 1)))
    printf 'y\nn\n' >&3
    pause_us "$d"
    kill -KILL "$pid" 2>/dev/null || true
    # (The shell's "Killed" line for the job goes nowhere.)
    if wait "$pid" 2>/dev/null; then saver_rc=0; else saver_rc=$?; fi
    # What the kill left, as far as the listing runs have not settled it yet.
    left_before=$(leftovers . qbox11.qbl other.qbl)
    case " $left_before" in *.tmp*) tmp_seen=$((tmp_seen + 1)) ;; esac
    case " $left_before" in *.journal*) journal_seen=$((journal_seen + 1)) ;; esac
    exec 3>&-
    touch "$logs/stop"
    wait "${loops[@]}" || true

    # The next run: a listing-only run, which settles what the kill left.
    if "$prog" <"$listing_replies" >"$logs/checker.out" 2>/dev/null; then rc_checker=0; else rc_checker=$?; fi
    extra=$(leftovers . qbox11.qbl other.qbl)
    if [ "$rc_checker" -ne 0 ] || reported "$logs/checker.out" >/dev/null; then
      problem "$way: kill $it: the next run: status $rc_checker, $(reported "$logs/checker.out" || true)"
    fi
    if [ -n "$extra" ]; then
      problem "$way: kill $it: left after the next run: $extra (just after the kill: ${left_before:-nothing})"
    fi
    read -r loaded top verdict < <(listing "$logs/checker.out" "$logs/checker.names")
    listed=""
    if cmp -s "$logs/old.qbl" qbox11.qbl; then
      kept_old=$((kept_old + 1))
      listed=$logs/cur.names
    elif cmp -s "$logs/new.qbl" qbox11.qbl; then
      got_new=$((got_new + 1))
      listed=$logs/new.names
    else
      mkdir -p "$work/broken-$way-$it"
      cp -p qbox11.qbl "$logs/old.qbl" "$logs/new.qbl" "$logs/saver.out" "$work/broken-$way-$it/"
      problem "$way: kill $it (after ${d} us, status $saver_rc, just after the kill: ${left_before:-nothing}): the record is neither the old nor the new one ($work/broken-$way-$it)"
      stopped=1
    fi
    if [ "$stopped" -eq 0 ]; then
      if [ "$verdict" != ok ] || [ "$loaded" != "$top" ] || ! cmp -s "$listed" "$logs/checker.names"; then
        problem "$way: kill $it: the next run loaded $loaded and listed $top names ($verdict), not the record's $(wc -l <"$listed")"
      fi
    fi
    way_kept . "$way" "$ino" || true
    case $saver_rc in
      137) ;;
      0)
        finished=$((finished + 1))
        if reported "$logs/saver.out" >/dev/null || [ "$listed" != "$logs/new.names" ]; then
          problem "$way: kill $it: a run that was not killed ended without saving its names"
        fi
        ;;
      *) problem "$way: kill $it: the saving run ended with status $saver_rc" ;;
    esac

    for f in "$logs"/r*.*.out; do
      [ -e "$f" ] || continue
      listing_runs=$((listing_runs + 1))
      rc=$(cat "${f%.out}.rc")
      read -r loaded top verdict < <(listing "$f" "$logs/reader.names")
      if [ "$rc" -ne 0 ] || reported "$f" >/dev/null; then
        problem "$way: kill $it: listing run ${f##*/}: status $rc, $(reported "$f" || true)"
      elif [ "$verdict" != ok ] ||
        { [ "$loaded" != "$old_count" ] && [ "$loaded" != "$new_count" ]; } ||
        { ! cmp -s "$logs/reader.names" "$logs/cur.names" && ! cmp -s "$logs/reader.names" "$logs/new.names"; }; then
        cp "$f" "$logs/bad-$it-${f##*/}"
        problem "$way: kill $it: listing run ${f##*/} loaded $loaded and listed $top names ($verdict); old $old_count, new $new_count ($logs/bad-$it-${f##*/})"
      elif cmp -s "$logs/reader.names" "$logs/cur.names"; then
        saw_old=$((saw_old + 1))
        # The record never goes back: a run that loaded the new record
        # cannot list the old one.
        if [ "$loaded" = "$new_count" ]; then
          cp "$f" "$logs/bad-$it-${f##*/}"
          problem "$way: kill $it: listing run ${f##*/} loaded the new record and listed the old one ($logs/bad-$it-${f##*/})"
        fi
      else
        saw_new=$((saw_new + 1))
      fi
    done

    echo "$it ${d}us status=$saver_rc ${listed##*/} after-kill:${left_before:-nothing}" >>"$logs/kills.log"
    [ "$stopped" -eq 0 ] || break
    if cmp -s "$logs/new.qbl" qbox11.qbl; then cp "$logs/new.names" "$logs/cur.names"; fi
  done
  cd "$work"
  echo "kills $way: $((kept_old + got_new + stopped)) kills sent, $kept_old left the old record, $got_new the new one, $finished of the runs had ended by themselves before it; seen just after the kill: $tmp_seen times a .tmp, $journal_seen times a .journal; record now $(sed -n 2p "$dir/qbox11.qbl" | tr -d '\r') names; $listing_runs listing runs beside ($saw_old listed the old record, $saw_new the new); $(seconds_since "$started") s"
}

for way in rename journal; do volume_part "$way"; done
for way in rename journal; do kill_part "$way"; done

if [ "$problems" -ne 0 ]; then
  echo "save-stress: $problems failed checks"
  exit 1
fi
echo "save-stress: all checks passed"
