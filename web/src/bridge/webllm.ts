// The in-browser model library, for a page served to a browser with WebGPU. The library is
// bundled with the interface as a chunk of its own and imported only when a run needs it.
import type { InitProgressReport, MLCEngineInterface } from '@mlc-ai/web-llm';

/** Why the in-browser engine cannot serve a run (the run then goes to a local runtime). */
export class WebLlmUnavailable extends Error {}

export const kNoWebGpu =
  'WebGPU is not available in this browser. In-browser model inference requires Chrome 113+, Edge 113+, or a browser with WebGPU enabled. Falling back to localhost-bridge.';

interface GpuNavigator {
  gpu?: { requestAdapter(): Promise<unknown> };
}

/** True when the browser offers a WebGPU adapter (an API without an adapter is no WebGPU). */
export async function hasWebGpu(): Promise<boolean> {
  const gpu = (navigator as unknown as GpuNavigator).gpu;
  if (!gpu) return false;
  try {
    return (await gpu.requestAdapter()) != null;
  } catch {
    return false;
  }
}

let engine: MLCEngineInterface | null = null;
let engineModel = '';
let loading: Promise<MLCEngineInterface> | null = null;
let loadingModel = '';

async function load(model: string, progress: (text: string) => void): Promise<MLCEngineInterface> {
  let library: typeof import('@mlc-ai/web-llm');
  try {
    library = await import('@mlc-ai/web-llm');
  } catch (e) {
    throw new WebLlmUnavailable(`Failed to load @mlc-ai/web-llm: ${e instanceof Error ? e.message : String(e)}`);
  }
  try {
    const made = await library.CreateMLCEngine(model, {
      initProgressCallback: (report: InitProgressReport) => progress(report.text),
    });
    return made;
  } catch (e) {
    throw new WebLlmUnavailable(`WebLLM engine initialisation for "${model}" failed: ${e instanceof Error ? e.message : String(e)}`);
  }
}

/**
 * The engine for a model: one is kept and reused while the model stays the same, and a load
 * in progress is awaited rather than started twice.
 */
export async function engineFor(model: string, progress: (text: string) => void): Promise<MLCEngineInterface> {
  if (engine && engineModel === model) return engine;
  if (loading && loadingModel === model) return loading;
  const previous = engine;
  engine = null;
  loadingModel = model;
  loading = load(model, progress);
  try {
    const made = await loading;
    engine = made;
    engineModel = model;
    void previous?.unload().catch(() => undefined);
    return made;
  } finally {
    loading = null;
    loadingModel = '';
  }
}
