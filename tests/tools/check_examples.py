#!/usr/bin/env python3
"""The cluster examples hold together: the Kubernetes Indexed Job parses as YAML and is an
Indexed Job whose --shard-count equals its completions, and the Slurm array script is valid
shell; both run vistrel-batch with a list, the shard from the scheduler, --skip-existing and
--report. (The manifest is checked here only; the Slurm script is run by slurm_array_test.sh.)

usage: check_examples.py SOURCE_DIR"""
import re
import subprocess
import sys

import yaml

src = sys.argv[1]
failures = []


def check(ok, what):
    if not ok:
        failures.append(what)


def task_options(command, name):
    for option in ("--files-from", "--skip-existing", "--report", "-d"):
        check(re.search(r"(^|\s)" + re.escape(option) + r"(\s|$)", command), f"{name}: no {option}")
    check("--shard " not in command, f"{name}: the shard must come from the environment")


with open(f"{src}/examples/kubernetes/vistrel-indexed-job.yaml", encoding="utf-8") as f:
    documents = list(yaml.safe_load_all(f))
check(len(documents) == 1, "the manifest holds one document")
job = documents[0]
check(job.get("apiVersion") == "batch/v1" and job.get("kind") == "Job", "a batch/v1 Job")
spec = job.get("spec", {})
check(spec.get("completionMode") == "Indexed", "completionMode Indexed (JOB_COMPLETION_INDEX is set)")
pod = spec.get("template", {}).get("spec", {})
check(pod.get("restartPolicy") in ("Never", "OnFailure"), "a Job's restartPolicy")
containers = pod.get("containers", [])
check(len(containers) == 1, "one container")
command = " ".join(containers[0].get("command", []) + containers[0].get("args", [])) if containers else ""
check("vistrel-batch" in command, "the container runs vistrel-batch")
task_options(command, "manifest")
count = re.search(r"--shard-count\s+(\d+)", command)
check(count and int(count.group(1)) == spec.get("completions"), "--shard-count equals completions")
check(spec.get("parallelism", 1) <= spec.get("completions", 0), "parallelism within completions")
mounts = {m["name"] for m in containers[0].get("volumeMounts", [])} if containers else set()
volumes = {v["name"] for v in pod.get("volumes", [])}
check(mounts and mounts <= volumes, "every mounted volume is declared")

script = f"{src}/examples/slurm/vistrel-array.sbatch"
check(subprocess.run(["sh", "-n", script]).returncode == 0, "the Slurm script is valid shell")
text = open(script, encoding="utf-8").read()
check(re.search(r"^#SBATCH --array=", text, re.M), "the Slurm script is an array")
task_options(" ".join(text.replace("\\\n", " ").split()), "Slurm script")

for f in failures:
    print("FAIL:", f)
sys.exit(1 if failures else 0)
