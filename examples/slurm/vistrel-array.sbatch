#!/bin/sh
# A Slurm job array that enhances an archive of photos: each task takes its part of the list
# (vistrel-batch reads SLURM_ARRAY_TASK_ID and SLURM_ARRAY_TASK_COUNT), skips what an earlier
# run already wrote and records every file in a report of its own. Submit it again, unchanged,
# after a lost node or a cancelled task: only what is missing is made.
#
#   find /archive/photos -type f -name '*.jpg' -print0 > photos.list
#   sbatch examples/slurm/vistrel-array.sbatch
#
#SBATCH --job-name=vistrel
#SBATCH --array=0-99
#SBATCH --cpus-per-task=8
#SBATCH --mem=8G
#SBATCH --output=vistrel-%A_%a.log

LIST=${LIST:-photos.list}
OUT=${OUT:-enhanced}
REPORTS=${REPORTS:-reports}
mkdir -p "$REPORTS"
# VISTREL_OPTIONS: the filters and save options, split into words.
exec vistrel-batch ${VISTREL_OPTIONS:--f autoenhance2 -q 90} \
  --files-from "$LIST" -0 --skip-existing \
  --report "$REPORTS/${SLURM_ARRAY_JOB_ID}_${SLURM_ARRAY_TASK_ID}.jsonl" \
  -d "$OUT"
